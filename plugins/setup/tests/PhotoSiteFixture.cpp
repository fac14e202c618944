/*
 * Prepares the surroundings of a photo-site panel test and offers two helpers for its windows.
 * SetUp starts a local server, then writes a settings file whose address entries carry that
 * server's address, so the server has to exist first. TearDown withdraws the process-wide settings
 * path before the base class cleans up. ModalWatch polls from a timer, which lets a test act on a
 * modal window while the call that opened it is still blocking.
 */
#include "plugins/setup/tests/PhotoSiteFixture.h"

#include "plugins/setup/tests/SetupPanelsTestSupport.h"

#include "engine/destinations/photosharing/TLPhotoSiteSettings.h"
#include "engine/model/support/TLBundleSettings.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/ImageExpectations.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace setuptest {

void PhotoSiteFixture::SetUp()
{
    if (!hasDisplay())
        GTEST_SKIP() << "no X server";
    TempDirTest::SetUp();
    server = std::make_unique<PhotoSiteServer>();
    ASSERT_FALSE(server->address().isEmpty());
    const QString path = TLPhotoSiteSettings::settingsFilePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(platform::plist::writeFile(path, QVariantMap{{u"FlickrAPIKey"_s, u"0123456789abcdef0123456789abcdef"_s},
                                                             {u"FlickrSharedSecret"_s, u"fedcba9876543210"_s},
                                                             {u"FlickrAPIAddress"_s, server->address()},
                                                             {u"FlickrWebAddress"_s, server->address()},
                                                             {u"FlickrIconAddress"_s, server->address()},
                                                             {u"ShutterflyUploadAddress"_s, server->address()},
                                                             {u"ShutterflyPartnerID"_s, u"PRT"_s}}));
    // Handing the file to root succeeds only with the rights to do so; without them the assertion
    // ends SetUp here.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 0, 0), 0);
    setSettingsMode(0644);
    ASSERT_TRUE(platform::plist::writeFile(tempPath(u"engine-Info.plist"_s),
                                           QVariantMap{{u"LandingHost"_s, u"landing.example"_s}, {u"CFBundleVersion"_s, u"7"_s}}));
    TLBundleSettings::setInfoPlistPathForTesting(tempPath(u"engine-Info.plist"_s));
}

void PhotoSiteFixture::TearDown()
{
    // The path is static state that outlives the fixture and names a file in this test's temporary
    // folder, so it is reset before the base class's TearDown.
    TLBundleSettings::setInfoPlistPathForTesting(QString());
    server.reset();
    TempDirTest::TearDown();
}

// A failed assertion returns from this helper alone: the caller runs on, with the failure
// recorded.
void PhotoSiteFixture::setSettingsMode(mode_t mode) const
{
    ASSERT_EQ(::chmod(QFile::encodeName(TLPhotoSiteSettings::settingsFilePath()).constData(), mode), 0);
}

QString screenshotOf(QWidget *window, const QString &name)
{
    QTest::qWait(100);
    const QRect frame = window->frameGeometry();
    // Window 0 stands for the whole screen, so the picture holds whatever lies over the frame,
    // title bar included.
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
    const QString path = testsupport::imageOutputFolder() + u"/setup-"_s + name + u".png"_s;
    return image.save(path) ? path : QString();
}

} // namespace setuptest

ModalWatch::ModalWatch(const QString &objectName, std::function<void(QWidget *)> handler)
    : _objectName(objectName), _handler(std::move(handler))
{
    _timer.setInterval(20);
    connect(&_timer, &QTimer::timeout, this, [this] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != _objectName || !modal->isVisible())
            return;
        // Stopped before the wait and the handler, since both may run the event loop and a further
        // tick would call the handler again for the same window.
        _timer.stop();
        _seen = true;
        (void)QTest::qWaitForWindowExposed(modal);
        _handler(modal);
    });
    _timer.start();
}
