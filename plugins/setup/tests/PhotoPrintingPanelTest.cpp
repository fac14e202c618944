// The photo-printing panel against the local photo-site server: the account is checked by
// logging in before it is accepted; every failed login opens the login-error window.
#include "plugins/setup/tests/PhotoSiteFixture.h"
#include "plugins/setup/tests/SetupPanelsTestSupport.h"

#include "engine/destinations/TLDeviceSettingsProtocol.h"
#include "engine/destinations/TLDeviceUIProtocol.h"
#include "testsupport/CaptureLogSink.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Sequence = TLDeviceSetupWindow::Sequence;

namespace {

// Drives the panel named PrintShopPanel through a real set-up window with synthetic clicks and
// keystrokes, while the fixture's server plays the site. Where a login should go out, the test
// sets the server's answer first, then shows the window, enters an account and starts the check by
// pressing OK or calling validateSettings(). The outcome is read from two sides: the window's
// state and the requests the server recorded. The error window is modal, so a ModalWatch has to
// exist before the check starts; its callback closes that window and lets the check return. The
// server's record grows through a test, so login counts are cumulative.
const QString kTicket = u"Result=OK\nMessage=signed in\nTicket=T-123\n"_s;
// takeAlert() gives the alert's two sentences joined by " | ", so one comparison covers both.
const QString kEmptyAlert = u"Unable to continue. | You must fill the email and password fields before continuing."_s;

class PhotoPrintingPanelTest : public setuptest::PhotoSiteFixture {
protected:
    void SetUp() override
    {
        PhotoSiteFixture::SetUp();
        // A skip or fatal failure in the base SetUp() only returns from that function. Without
        // this test the code below would run on a half-prepared fixture.
        if (IsSkipped() || HasFatalFailure())
            return;
        panel = TLDeviceSetupWindow::panelNamed(u"PrintShopPanel"_s);
        // A fatal failure here keeps gtest from running the test body, so the tests use panel
        // without a null check.
        ASSERT_NE(panel, nullptr);
    }
    // The login requests the server saw, as (username, password) pairs.
    std::vector<std::pair<QString, QString>> logins() const
    {
        // Built from the server's whole record on each call, oldest login first; callers compare
        // sizes or look at back().
        std::vector<std::pair<QString, QString>> out;
        for (const QJsonObject &request : server->requests()) {
            if (request.value(u"path"_s).toString() != u"/GetAuthenticationTicket"_s)
                continue;
            // Reset for each request, so a missing field gives a null string and not the previous
            // login's value.
            QString user;
            QString password;
            for (const auto &[name, value] : PhotoSiteServer::pairs(request)) {
                if (name == u"username"_s)
                    user = value;
                if (name == u"password"_s)
                    password = value;
            }
            // Added even if a field was missing, so the size counts login requests and not
            // complete accounts.
            out.emplace_back(user, password);
        }
        return out;
    }
    // Types the account into the window's fields with the keyboard.
    static void type(setuptest::ShownWindow &shown, const QString &email, const QString &password)
    {
        for (const auto &[name, text] : {std::pair{"emailField", email}, std::pair{"passwordField", password}}) {
            QLineEdit *field = shown.field(name);
            // Clearing first means the field ends up with exactly the given text, even if the
            // window was opened with settings. An empty text leaves it empty.
            field->clear();
            QTest::mouseClick(field, Qt::LeftButton);
            QTest::keyClicks(field, text);
        }
    }

    // Set by SetUp() and not deleted by this class.
    TLDeviceUIProtocol *panel = nullptr;
};

TEST_F(PhotoPrintingPanelTest, ThePanelGivesItsKindTwoControllersAndTwoKeys)
{
    EXPECT_EQ(panel->name(), u"Photo Printing"_s);
    EXPECT_EQ(panel->deviceRank(), 5);
    EXPECT_TRUE(panel->hasCustomImage());
    const QImage picture = panel->deviceImage();
    EXPECT_EQ(picture.size(), QSize(128, 128));
    EXPECT_EQ(panel->reattachDeviceController(), nullptr);
    ASSERT_NE(panel->newDeviceController(), nullptr);
    // Two calls must give the same object: a controller is kept, not made per call. The next line
    // checks that adding and changing use separate ones.
    EXPECT_EQ(panel->newDeviceController(), panel->newDeviceController());
    EXPECT_NE(panel->changeDeviceController(), panel->newDeviceController());

    // The account goes in as null strings and must come back non-null, a difference that isEmpty()
    // would not show.
    setuptest::ShownWindow shown(panel, Sequence::Add, {{u"email"_s, QString()}, {u"password"_s, QString()}});
    const QVariantMap fresh = shown.controller()->deviceSettings();
    // QVariantMap sorts its keys, so the expected list is alphabetical whatever the order of
    // insertion.
    EXPECT_EQ(fresh.keys(), (QStringList{u"email"_s, u"password"_s}));
    EXPECT_FALSE(fresh.value(u"email"_s).toString().isNull());
    EXPECT_FALSE(fresh.value(u"password"_s).toString().isNull());
    EXPECT_EQ(shown.field("passwordField")->echoMode(), QLineEdit::Password);
    // A plain panel: no wizard buttons.
    EXPECT_FALSE(shown.window().isWizard());
    EXPECT_EQ(shown.window().nextButton(), nullptr);
}

TEST_F(PhotoPrintingPanelTest, EmptyFieldsGiveTheApplicationModalAlertAndReachNoSite)
{
    // Password alone, e-mail alone, then neither.
    const std::pair<QString, QString> cases[] = {{QString(), u"secret"_s}, {u"ann@example.org"_s, QString()}, {QString(), QString()}};
    for (const auto &[email, password] : cases) {
        SCOPED_TRACE(email.toStdString() + "/" + password.toStdString());
        setuptest::ShownWindow shown(panel, Sequence::Add);
        type(shown, email, password);
        QTest::mouseClick(shown.window().okButton(), Qt::LeftButton);
        EXPECT_TRUE(shown.window().isVisible());
        // The click has returned with the alert still open, so it can be examined here without a
        // ModalWatch.
        auto *alert = QApplication::activeModalWidget();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(shown.takeAlert(), kEmptyAlert);
    }
    // One check after the loop covers the three cases, because the record is cumulative.
    EXPECT_TRUE(logins().empty());
}

// A good account passes; a refused login, a site answering 500 and a stalled site each open the
// login-error window, and the window stays open with its entries. An e-mail of blanks goes to
// the site; the password reaches no log line.
TEST_F(PhotoPrintingPanelTest, TheAccountIsCheckedByLoggingIn)
{
    struct Case {
        const char *what;
        QString body;
        int status;
        double stall;
        QString email;
        bool passes;
    };
    const Case cases[] = {
        {"good account", kTicket, 200, 0, u"ann@example.org"_s, true},
        {"blank e-mail", kTicket, 200, 0, u"   "_s, true},
        {"refused", u"Result=FAILED\nMessage=bad password\n"_s, 200, 0, u"ann@example.org"_s, false},
        {"site error", u"oops"_s, 500, 0, u"ann@example.org"_s, false},
        {"stalled site", kTicket, 200, 15, u"ann@example.org"_s, false},
    };
    // The space and the ampersand test the encoding of the request: a bare & would end the value
    // after "pa ss", and logins() would return a different password.
    const QString password = u"pa ss&word=1"_s;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server->answer(u"/GetAuthenticationTicket"_s, c.body, c.status, c.stall);
        // Earlier cases stay in the record. The third case, for instance, starts with 2 logins and
        // must end with 3.
        const size_t before = logins().size();
        // Made before the window, so the log is captured from the window's creation on.
        testsupport::CaptureLogSink log;
        setuptest::ShownWindow shown(panel, Sequence::Add);
        type(shown, c.email, password);
        ModalWatch errorWindow(u"ShutterflyLoginAccountError"_s, [](QWidget *window) {
            QTest::mouseClick(window->findChild<QPushButton *>(u"okButton"_s), Qt::LeftButton);
        });
        QTest::mouseClick(shown.window().okButton(), Qt::LeftButton);
        EXPECT_EQ(errorWindow.seen(), !c.passes);
        // Rejected is also a QDialog's result before it has been closed, which fits a failed login
        // leaving the window open.
        EXPECT_EQ(shown.window().result(), c.passes ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(shown.window().isVisible(), !c.passes);
        EXPECT_EQ(shown.field("emailField")->text(), c.email);
        if (c.passes) {
            EXPECT_EQ(shown.window().deviceSettings(), (QVariantMap{{u"email"_s, c.email}, {u"password"_s, password}}));
        }
        // The server records a request once it answers: a stalled one later.
        if (c.stall == 0) {
            // Fatal on purpose: back() on an empty vector is undefined.
            ASSERT_EQ(logins().size(), before + 1);
            EXPECT_EQ(logins().back(), std::pair(c.email, password));
        }
        EXPECT_FALSE(log.contains(password));
        // The encoded form is pa%20ss%26word%3D1, which the plain search above would not find.
        EXPECT_FALSE(log.contains(QString::fromLatin1(QUrl::toPercentEncoding(password))));
    }
}

TEST_F(PhotoPrintingPanelTest, ChangeLogsInAgainOnEveryCheck)
{
    server->answer(u"/GetAuthenticationTicket"_s, kTicket);
    setuptest::ShownWindow shown(panel, Sequence::Change, {{u"email"_s, u"ann@example.org"_s}, {u"password"_s, u"pw"_s}});
    EXPECT_EQ(shown.field("emailField")->text(), u"ann@example.org"_s);
    EXPECT_TRUE(shown.controller()->validateSettings());
    EXPECT_TRUE(shown.controller()->validateSettings());
    // Two checks, two logins: an earlier success is not remembered.
    EXPECT_EQ(logins().size(), 2u);
}

// The sign-up link and the error window's retrieve action open the landing pages; the
// retrieve action leaves the set-up window with its entries.
TEST_F(PhotoPrintingPanelTest, TheLinksOpenTheLandingPages)
{
    UrlRecorder recorder;
    // Sends http addresses opened through QDesktopServices to the recorder, so no browser starts.
    QDesktopServices::setUrlHandler(u"http"_s, &recorder, "open");
    server->answer(u"/GetAuthenticationTicket"_s, u"Result=FAILED\n"_s);
    {
        setuptest::ShownWindow shown(panel, Sequence::Add);
        QTest::mouseClick(shown.field<QPushButton>("signUpButton"), Qt::LeftButton);
        type(shown, u"ann@example.org"_s, u"wrong"_s);
        QString picture;
        // The picture is captured by reference because the callback fills it during
        // validateSettings() and it is checked afterwards.
        ModalWatch errorWindow(u"ShutterflyLoginAccountError"_s, [&picture](QWidget *window) {
            picture = setuptest::screenshotOf(window, u"printshop-login-error"_s);
            QTest::mouseClick(window->findChild<QPushButton *>(u"retrieveButton"_s), Qt::LeftButton);
        });
        // Choosing retrieve still counts as a failed check.
        EXPECT_FALSE(shown.controller()->validateSettings());
        EXPECT_TRUE(errorWindow.seen());
        EXPECT_FALSE(picture.isEmpty());
        EXPECT_TRUE(shown.window().isVisible());
        EXPECT_EQ(shown.field("emailField")->text(), u"ann@example.org"_s);
        shown.screenshot(u"printshop-add"_s);
    }
    // The handler applies to the whole process, so it is removed before the ASSERT below can leave
    // the function.
    QDesktopServices::unsetUrlHandler(u"http"_s);
    ASSERT_EQ(recorder.urls.size(), 2);
    // The addresses are in click order: sign-up first, then retrieve.
    EXPECT_EQ(recorder.urls[0].host(), u"landing.example"_s);
    EXPECT_EQ(QUrlQuery(recorder.urls[0]).queryItemValue(u"pg"_s), u"photosignup"_s);
    EXPECT_EQ(QUrlQuery(recorder.urls[1]).queryItemValue(u"pg"_s), u"forgotpassword"_s);
}

// Settings that a user other than root may change are refused: no login is tried.
TEST_F(PhotoPrintingPanelTest, ASettingsFileOthersMayChangeIsRefused)
{
    // A good ticket is ready, so the failure below cannot come from a refused login.
    server->answer(u"/GetAuthenticationTicket"_s, kTicket);
    // Octal 0666 gives group and others write access; it is set before the window is made.
    setSettingsMode(0666);
    setuptest::ShownWindow shown(panel, Sequence::Add, {{u"email"_s, u"ann@example.org"_s}, {u"password"_s, u"pw"_s}});
    ModalWatch errorWindow(u"ShutterflyLoginAccountError"_s, [](QWidget *window) {
        QTest::keyClick(window, Qt::Key_Escape);
    });
    EXPECT_FALSE(shown.controller()->validateSettings());
    EXPECT_TRUE(errorWindow.seen());
    EXPECT_TRUE(logins().empty());
}

} // namespace
