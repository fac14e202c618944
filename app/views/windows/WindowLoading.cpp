/*
 * Loads a window's interface for its owner, and brings a window to the front.
 */
#include "app/views/windows/WindowLoading.h"

#include "platform/core/Logger.h"
#include "platform/ui/InterfaceRegistry.h"

#include <QWidget>

namespace hvapp {

bool loadWindowInterface(const QString &interface, QObject *owner, const std::function<QWidget *()> &window,
                         const QString &failure)
{
    // The && asks `window` only once loading has succeeded, because the load supplies it.
    if (platform::ui::InterfaceRegistry::instance().load(interface, owner) && window())
        return true;
    KLOG_ERROR(failure);
    return false;
}

void showInFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace hvapp
