/*
 * Shows one image and menu in the system tray; the icon stays hidden until show fills it, and the
 * destructor hides it again.
 */
#include "platform/ui/StatusItem.h"

#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace platform::ui {

StatusItem::~StatusItem() = default;

SystemTrayStatusItem::SystemTrayStatusItem() : _icon(std::make_unique<QSystemTrayIcon>()) {}

SystemTrayStatusItem::~SystemTrayStatusItem()
{
    _icon->hide();
}

void SystemTrayStatusItem::show(const QImage &image, QMenu *menu)
{
    // The icon is set before showing, as Qt warns about a tray icon without one.
    _icon->setIcon(QIcon(QPixmap::fromImage(image)));
    _icon->setContextMenu(menu);
    _icon->show();
}

bool SystemTrayStatusItem::isShown() const { return _icon->isVisible(); }

} // namespace platform::ui
