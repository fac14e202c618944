#pragma once

#include "engine/ui/TLDeviceSetupWindow.h"

#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class TLDeviceSettingsProtocol;
class TLDeviceUIProtocol;
class TLGenericDevice;
class QMessageBox;

namespace setuptest {

// The process's X server and its widget application on it (xcb), made on first use and kept;
// false when no server could be started.
bool hasDisplay();

// The panels by kind, each through the path a process meets it by: the FTP and internal-disk
// devices of the build's plug-in folder, the external-drive device of TolvaneKit, the online disk
// by name. Each device (and so its panel) is kept for the process.
enum class Kind { External, Internal, Ftp, Online };
TLDeviceUIProtocol *panel(Kind kind);
QString kindName(Kind kind);
// The kinds' device objects (none for the online disk).
TLGenericDevice *device(Kind kind);
// The panel of a new device of the kind (kept for the process), whose controllers are made anew;
// the online disk's is the one panelNamed keeps.
TLDeviceUIProtocol *freshPanel(Kind kind);

// A set-up window of a panel shown on the display, with the helpers the tests drive it through.
class ShownWindow {
public:
    ShownWindow(TLDeviceUIProtocol *panel, TLDeviceSetupWindow::Sequence sequence, const QVariantMap &settings = {});
    ~ShownWindow();

    TLDeviceSetupWindow &window() { return *_window; }
    TLDeviceSettingsProtocol *controller() const;
    template <class T = QLineEdit>
    T *field(const char *name) const
    {
        return _window->findChild<T *>(QString::fromLatin1(name));
    }
    // The alert shown on the window ("message | informative"), closed once read; empty when none.
    QString takeAlert();
    // The window as the screen shows it, saved as "<build>/test-images/setup-<name>.png".
    QString screenshot(const QString &name);

private:
    std::unique_ptr<TLDeviceSetupWindow> _window;
};

// Settings with the folder and the versions of a typical entry.
QVariantMap entries(const QVariantMap &extra = {});

} // namespace setuptest
