/*
 * Gives the set-up panel tests a display, device panels to work on and a wrapper that shows a
 * panel in a window. hasDisplay comes first, because widgets need the application it starts.
 * Devices are built once and shared through device and panel, while freshPanel builds another one
 * per call for the kinds that have a device. ShownWindow then owns the window for the length of a
 * test and closes leftover alerts when it goes.
 */
#include "plugins/setup/tests/SetupPanelsTestSupport.h"

#include "engine/destinations/TLDeviceSettingsProtocol.h"
#include "engine/destinations/TLDeviceUIProtocol.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLExternalHardDiskDevice.h"
#include "engine/destinations/TLGenericDevice.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/XvfbApplication.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

#include <cstdlib>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace setuptest {

bool hasDisplay()
{
    // A home folder of the tests' own, in which the internal-drive panel makes its default folder.
    static const bool homeSet = [] {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // literal. If it fails, HOME stays as it was.
        char folder[] = "/tmp/kestrove-setup-home-XXXXXX";
        if (::mkdtemp(folder))
            ::setenv("HOME", folder, 1);
        return true;
    }();
    (void)homeSet;
    static auto *server = new testsupport::XvfbServer(1280, 1024);
    static char name[] = "setup_panels_tests";
    // Statics are initialised in order, so HOME is set before the application starts. The outcome
    // is remembered: a failed start is not tried again by later calls.
    static const bool started = testsupport::startXcbApplication(*server, name);
    return started;
}

namespace {

TLGenericDevice *newDevice(Kind kind)
{
    // Devices leave the factory through release(), so the caller holds a raw pointer, which may be
    // null.
    static TLDevicesFactory *factory = new TLDevicesFactory(testsupport::buildPath(QStringLiteral(SETUP_ENGINE_PLUGINS_FOLDER)));
    switch (kind) {
    case Kind::External: return new TLExternalHardDiskDevice;
    case Kind::Internal: return factory->instanceForDeviceClassId(u"F9BA1ECF-BE2B-4C7C-8975-D8470DE94CD4"_s).release();
    case Kind::Ftp: return factory->instanceForDeviceClassId(u"12AC8995-2DBC-47E7-B90B-FA83D0239C8F"_s).release();
    case Kind::Online: return nullptr;
    }
    return nullptr;
}

} // namespace

TLGenericDevice *device(Kind kind)
{
    // The order must follow the enum, whose values index the array: External 0, Internal 1, Ftp 2.
    // Online would be 3, past the end, and is answered before the lookup.
    static TLGenericDevice *devices[3] = {newDevice(Kind::External), newDevice(Kind::Internal), newDevice(Kind::Ftp)};
    return kind == Kind::Online ? nullptr : devices[static_cast<int>(kind)];
}

TLDeviceUIProtocol *freshPanel(Kind kind)
{
    if (kind == Kind::Online)
        return panel(kind);
    TLGenericDevice *made = newDevice(kind); // kept for the process, as its panel's code
    return made ? made->deviceUI() : nullptr;
}

TLDeviceUIProtocol *panel(Kind kind)
{
    if (kind == Kind::Online)
        return TLDeviceSetupWindow::panelNamed(u"WebVolumePanel"_s);
    TLGenericDevice *made = device(kind);
    return made ? made->deviceUI() : nullptr;
}

QString kindName(Kind kind)
{
    switch (kind) {
    case Kind::External: return u"external"_s;
    case Kind::Internal: return u"internal"_s;
    case Kind::Ftp: return u"ftp"_s;
    case Kind::Online: return u"online"_s;
    }
    return QString();
}

ShownWindow::ShownWindow(TLDeviceUIProtocol *panel, TLDeviceSetupWindow::Sequence sequence, const QVariantMap &settings)
    : _window(std::make_unique<TLDeviceSetupWindow>(panel, sequence, settings))
{
    _window->show();
    // Tests send mouse clicks and keys straight after construction, so the window has to be on the
    // screen by then.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(_window.get()));
}

ShownWindow::~ShownWindow()
{
    // Runs while the window still exists, as members are destroyed after this body.
    takeAlert();
}

TLDeviceSettingsProtocol *ShownWindow::controller() const
{
    return _window->controller();
}

QString ShownWindow::takeAlert()
{
    QString text;
    for (QMessageBox *box : _window->findChildren<QMessageBox *>()) {
        if (!box->isVisible())
            continue;
        text = box->text() + u" | "_s + box->informativeText();
        box->close();
    }
    // Carries out pending deleteLater() calls now, for the whole thread and not just the boxes, so
    // pointers to such objects are dead after this call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return text;
}

QString ShownWindow::screenshot(const QString &name)
{
    QTest::qWait(100);
    const QRect frame = _window->frameGeometry();
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    const QString path = testsupport::imageOutputFolder() + u"/setup-"_s + name + u".png"_s;
    image.save(path);
    return path;
}

QVariantMap entries(const QVariantMap &extra)
{
    QVariantMap settings{{u"keepUpVersions"_s, 1}, {u"numberOfVersions"_s, 3}, {u"isSecure"_s, 0}};
    // Values in extra win over the defaults: passing numberOfVersions 5 gives 1, 5 and 0 for the
    // three keys.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        settings.insert(it.key(), it.value());
    return settings;
}

} // namespace setuptest
