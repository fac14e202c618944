// The main window's web elements wired to app/settings: the Home links, the firmware and privacy
// links open their pages; the update button and its silent timer, the register button reach
// their handlers.

#include "app/mainwindow/tests/MainWindowFixture.h"

#include "app/settings/RegistrationForm.h"
#include "app/settings/SoftwareUpdateCheck.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QDesktopServices>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>

namespace hvapp::testing {

namespace {

// Takes the addresses given to the browser (its setSource slot is the handler).
class OpenedAddresses final : public QTextBrowser {
public:
    QList<QUrl> opened;

protected:
    // QTextBrowser::setSource() passes the address to this virtual method. The override just
    // records it, so no page is loaded.
    void doSetSource(const QUrl &url, QTextDocument::ResourceType) override { opened.append(url); }
};

// Runs the window on a temporary bundle with its own version and site hosts, and sends https
// addresses to a recording browser, so clicks can be compared with exact addresses.
class WebRequestsWiringTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // Read before the folder is replaced: the link to Resources and the tear-down both need
        // the earlier path.
        previousBundle = platform::ui::MainBundle::folder();
        ASSERT_TRUE(bundle.isValid());
        QFile info(bundle.filePath(QStringLiteral("Info.plist")));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleShortVersionString</key><string>HV Kestrove v3.1.4</string>"
                   "<key>HVProductSiteHost</key><string>products.example.com</string>"
                   "<key>HVSupportSiteHost</key><string>support.example.com</string></dict></plist>\n");
        info.close();
        // Only Info.plist is replaced; the resources still come from the previous bundle through
        // this link.
        ASSERT_TRUE(QFile::link(previousBundle + QStringLiteral("/Resources"), bundle.filePath(QStringLiteral("Resources"))));
        platform::ui::MainBundle::setFolder(bundle.path());
        // A fixed language makes the language parts of the expected addresses, lang=en and
        // swlang=eng, independent of the machine.
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "setSource");
    }
    void TearDown() override
    {
        // The handler is removed first, since it refers to a member of this fixture. The window is
        // then torn down with the temporary bundle still in place, and the old folder comes back
        // before the temporary one is deleted.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        MainWindowTest::TearDown();
        platform::ui::MainBundle::setFolder(previousBundle);
    }

    QTemporaryDir bundle;
    QString previousBundle;
    OpenedAddresses browser;
};

} // namespace

TEST_F(WebRequestsWiringTest, TheLinksOpenTheirPages)
{
    // The space in the serial number is deliberate: it has to reach the support address as %20.
    const DriveRecordPtr drive = makerVolume(QStringLiteral("sdx"), QStringLiteral("KESTROVE"), QStringLiteral("SN 1"));
    setDrives({drive});
    open();
    EcoSystemController::sharedEcoSystemController().setFTargetVolumeDict(drive);
    const QString os = QStringLiteral("OSX") + hvui::HVStaticMethods::operatingSystem();
    // arg() replaces the lowest-numbered marker, here %1. The %20 in the serial number counts as
    // marker 20 and so stays intact when the page name is filled in.
    const QString support = QStringLiteral("https://support.example.com/kestrove/?stype=%1&swlang=eng&ver=3.1.4&os=") + os
                            + QStringLiteral("&product=0x1234&serial=SN%201");
    // In the order of the cells 0 to 3; the last address is also the one expected from the
    // firmware button.
    const QString expected[] = {QStringLiteral("https://products.example.com/?id=hvkestrove&type=store&lang=en"),
                                support.arg(QStringLiteral("home")), support.arg(QStringLiteral("contact")),
                                QStringLiteral("https://products.example.com/?id=hvkestrove&type=um")};
    QWidget *matrix = window->outlet(QStringLiteral("fHomeLinkMatrix"));
    ASSERT_NE(matrix, nullptr);
    for (int row = 0; row < 4; ++row) {
        auto *cell = matrix->findChild<QPushButton *>(QStringLiteral("cell%1").arg(row));
        ASSERT_NE(cell, nullptr);
        browser.opened.clear();
        cell->click();
        ASSERT_EQ(browser.opened.size(), 1) << row;
        // The fully encoded form keeps %20, whereas the default form of toString() would turn it
        // back into a space.
        EXPECT_EQ(browser.opened.at(0).toString(QUrl::FullyEncoded), expected[row]);
    }
    browser.opened.clear();
    window->outlet<QPushButton>(QStringLiteral("_hideVCDDownloadFirmwareButton"))->click();
    window->outlet<QPushButton>(QStringLiteral("fRegisterPrivacyPolicyButton"))->click();
    ASSERT_EQ(browser.opened.size(), 2);
    EXPECT_EQ(browser.opened.at(0).toString(), expected[3]);
    // Only the beginning is compared, which leaves the language value open.
    EXPECT_TRUE(browser.opened.at(1).toString().startsWith(QStringLiteral("https://products.example.com/?id=hvkestrove&type=privacypolicy&lang=")));
}

TEST_F(WebRequestsWiringTest, TheUpdateAndRegisterButtonsReachTheirHandlers)
{
    open();
    ASSERT_NE(window->updateCheck(), nullptr);
    ASSERT_NE(window->registrationForm(), nullptr);
    // The wiring is checked by comparing the button's target with the handler object, so nothing
    // is clicked and no check or registration starts.
    EXPECT_EQ(window->outlet<hvui::GradButton>(QStringLiteral("fUpdateSoftwareButton"))->cell()->target(), window->updateCheck());
    EXPECT_EQ(window->outlet<hvui::GradButton>(QStringLiteral("fSaveRegistrationButton"))->cell()->target(), window->registrationForm());
    // Automatic checks are on by default: the silent check waits a minute.
    ASSERT_NE(window->updateCheck()->autoUpdateTimer(), nullptr);
    EXPECT_TRUE(window->updateCheck()->autoUpdateTimer()->isActive());
    // The first window goes before the default changes, so the second one is built with the new
    // value.
    window.reset();

    platform::ui::UserDefaults::standard().setValueForKeyPath(QStringLiteral("values.KestroveAutoCheckUpdatesSettingKey"), 0);
    open();
    // With automatic checks off there is no timer at all, not merely a stopped one.
    EXPECT_EQ(window->updateCheck()->autoUpdateTimer(), nullptr);
}

} // namespace hvapp::testing
