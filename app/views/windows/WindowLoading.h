#pragma once

#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace hvapp {

// Builds the named interface (platform::ui::InterfaceRegistry) for its owner; false, with
// `failure` logged, when it cannot be built or `window` (asked after building) answers none.
bool loadWindowInterface(const QString &interface, QObject *owner, const std::function<QWidget *()> &window,
                         const QString &failure);

// Shows the window in front as the key window.
void showInFront(QWidget *window);

} // namespace hvapp
