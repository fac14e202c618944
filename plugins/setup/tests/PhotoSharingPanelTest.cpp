// The photo-sharing panel's wizards in the real set-up window, against the local photo-site
// server and a Secret Service (gnome-keyring) on a session bus of the test's own.
#include "plugins/setup/tests/PhotoSiteFixture.h"
#include "plugins/setup/tests/SetupPanelsTestSupport.h"

#include "engine/destinations/TLDeviceSettingsProtocol.h"
#include "engine/destinations/TLDeviceUIProtocol.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "engine/model/support/TLBundleSettings.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/Paths.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QJsonObject>
#include <QLabel>
#include <QLibrary>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

using namespace Qt::StringLiterals;
using Sequence = TLDeviceSetupWindow::Sequence;

namespace {

// Walks the sharing panel's wizard from tab to tab with mouse clicks and checks what reaches the
// site, the browser, the keyring and the accounts file. The set-up order matters: the shared
// Keyring puts its bus address into the environment, HOME moves to a folder of the test's own, and
// only then does freshPanel() make new controllers. Server answers are keyed by method name or
// path, and setting a key again replaces its answer, which is how a test makes the site change its
// mind while a wizard is open. Tokens are followed through the window's settings, the requests,
// the keyring and the raw bytes of the file.
const QString kFrob = u"<rsp stat=\"ok\"><frob>F-1</frob></rsp>"_s;
// The refusal is in the body, as stat="fail"; it is not an HTTP error status.
const QString kTokenRefused = u"<rsp stat=\"fail\"><err code=\"108\" msg=\"Invalid frob\"/></rsp>"_s;
// Answers both getToken and checkToken. Passing the three strings to one arg() call fills the
// places together, so a value that itself contains %2 is not expanded again.
QString tokenAnswer(const QString &token, const QString &id, const QString &name)
{
    return u"<rsp stat=\"ok\"><auth><token>%1</token><perms>delete</perms><user nsid=\"%2\" username=\"%3\" fullname=\"F\"/></auth></rsp>"_s
        .arg(token, id, name);
}
// The iconserver value 7 is the first part of the picture paths served below, such as
// /7/buddyicons/V1.jpg. The nsid is a fixed "x", so the V1 in that path comes from the account and
// not from this reply.
QString personAnswer(const QString &name)
{
    return u"<rsp stat=\"ok\"><person nsid=\"x\" iconserver=\"7\" iconfarm=\"1\"><username>%1</username></person></rsp>"_s.arg(name);
}

// A session bus and a Secret Service on it (gnome-keyring, unlocked with a test password), made
// once for the process: libsecret keeps its first bus connection.
class Keyring {
public:
    // The first call does the whole set-up. The object is never deleted, and a failed set-up is
    // not tried again: running() then stays false for the rest of the process.
    static Keyring &instance()
    {
        static auto *made = new Keyring;
        return *made;
    }
    bool running() const { return _running; }
    // The token the keyring holds for the account, through the command-line tool.
    QString lookup(const QString &userID) const
    {
        QProcess tool;
        // Both attributes must match those the panel stored the token under. The tool inherits the
        // bus address that the constructor put into the environment, so it asks the test's own
        // service.
        tool.start(u"secret-tool"_s, {u"lookup"_s, u"UserID"_s, userID, u"service"_s, u"HV Kestrove photo sharing"_s});
        tool.waitForFinished(30000);
        // The trailing newline is dropped. A missing entry gives an empty string, which fails the
        // caller's comparison.
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

private:
    // Any early return leaves _running false, and the tests that need the keyring are then
    // skipped, not failed.
    Keyring()
    {
        if (QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s).isEmpty() || QStandardPaths::findExecutable(u"secret-tool"_s).isEmpty())
            return;
        // The process id keeps test processes running side by side out of each other's folders.
        const QString folder = QDir::tempPath() + u"/kestrove-setup-keyring-%1"_s.arg(::getpid());
        // atexit() takes a plain function, which cannot capture, so the path goes through a
        // static. It is constructed before the handler is registered and therefore destroyed after
        // the handler has run; the other order would let the handler read a destroyed string.
        static QString removedAtExit;
        removedAtExit = folder;
        std::atexit([] { QDir(removedAtExit).removeRecursively(); });
        QDir().mkpath(folder + u"/data/keyrings"_s);
        // Restricted to its owner on the next line, as XDG_RUNTIME_DIR is required to be.
        QDir().mkpath(folder + u"/run"_s);
        ::chmod(QFile::encodeName(folder + u"/run"_s).constData(), 0700);
        // The login keyring (made and unlocked by --unlock) is the default collection: no prompt.
        QFile defaultKeyring(folder + u"/data/keyrings/default"_s);
        if (!defaultKeyring.open(QIODevice::WriteOnly))
            return;
        defaultKeyring.write("login");
        // Closing flushes the buffered text, so the daemon finds it on disk when it starts.
        defaultKeyring.close();
        // A bus that starts no service of its own: only the daemon below answers for the secrets.
        QFile config(folder + u"/bus.conf"_s);
        if (!config.open(QIODevice::WriteOnly))
            return;
        // With unix:dir the bus picks its own socket name inside the folder, so the real address
        // is known only once the bus has printed it.
        config.write("<busconfig><type>session</type><listen>unix:dir=" + QFile::encodeName(folder) +
                     "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        config.close();
        // Both die with the test process.
        for (QProcess *process : {&_bus, &_daemon})
            process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // With --nofork the bus remains the direct child that carries the death signal.
        // --print-address=1 writes the address to standard output, where it is read below.
        _bus.start(u"dbus-daemon"_s, {u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--print-address=1"_s});
        // Waiting for output also waits until the bus has an address to give.
        if (!_bus.waitForStarted(30000) || !_bus.waitForReadyRead(30000))
            return;
        const QByteArray address = _bus.readLine().trimmed();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
        // Copied after the setenv() above, so the daemon gets the new bus address. Taken earlier,
        // the copy would point it at whatever bus the test was started with.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The daemon looks for its keyrings below this folder, which holds the "default" file
        // written above, and so leaves the user's own keyrings alone.
        environment.insert(u"XDG_DATA_HOME"_s, folder + u"/data"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, folder + u"/run"_s);
        environment.insert(u"HOME"_s, folder);
        _daemon.setProcessEnvironment(environment);
        // With --unlock the daemon reads the password for the login keyring from its standard
        // input.
        _daemon.start(u"gnome-keyring-daemon"_s, {u"--foreground"_s, u"--unlock"_s, u"--components=secrets"_s});
        if (!_daemon.waitForStarted(30000))
            return;
        _daemon.write("test password");
        // End of input marks the end of the password; until then the daemon goes on reading.
        _daemon.closeWriteChannel();
        // A separately named connection, so Qt's shared session connection is not opened just for
        // this wait.
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address), u"kestrove-setup-keyring"_s);
        // A started process is not yet a usable service: the wait ends when the daemon owns its
        // bus name. After 30 seconds without it, _running becomes false.
        _running = QTest::qWaitFor([&bus] { return bus.interface()->isServiceRegistered(u"org.freedesktop.secrets"_s).value(); }, 30000);
        QDBusConnection::disconnectFromBus(u"kestrove-setup-keyring"_s);
    }
    QProcess _bus;
    QProcess _daemon;
    bool _running = false;
};

// A new principal object of the bundle (its controllers made anew), as a new process would
// have; the bundle's code stays loaded.
std::unique_ptr<TLDeviceUIProtocol> freshPanel()
{
    TLDeviceSetupWindow::panelNamed(u"PhotostreamPanel"_s); // loads the code
    // Destroying a QLibrary does not unload the library, so the code outlives this local object
    // and the returned panel can go on using it.
    QLibrary code(TLBundleSettings::resourcePath() + u"/PhotostreamPanel.bundle/Contents/MacOS/PhotostreamPanel.so"_s);
    // The compiler cannot check this cast; the signature has to be kept in step with the bundle's
    // function by hand. A missing symbol resolves to null, which gives an empty pointer that
    // SetUp() catches.
    auto create = reinterpret_cast<TLDeviceUIProtocol *(*)()>(code.resolve("TLPhotostreamPanel_create"));
    return std::unique_ptr<TLDeviceUIProtocol>(create ? create() : nullptr);
}

// Calls a method by its name because the controller is known here only as a QObject. The answer
// starts as false, so a name that cannot be invoked gives false as well.
bool ask(QObject *controller, const char *name)
{
    bool answer = false;
    QMetaObject::invokeMethod(controller, name, Qt::DirectConnection, Q_RETURN_ARG(bool, answer));
    return answer;
}

// Gives the page's object name, which works although the tab bar is hidden; a missing tab view or
// page gives a null string.
QString currentTab(setuptest::ShownWindow &shown)
{
    auto *tabs = shown.field<QTabWidget>("tabView");
    return tabs && tabs->currentWidget() ? tabs->currentWidget()->objectName() : QString();
}

// Renders the icon at a fixed size because QImage compares by content, so two rows with the same
// picture are equal.
QImage gridPicture(QListView *grid, int row)
{
    return grid->model()->data(grid->model()->index(row, 0), Qt::DecorationRole).value<QIcon>().pixmap(48, 48).toImage();
}

class PhotoSharingPanelTest : public setuptest::PhotoSiteFixture {
protected:
    void SetUp() override
    {
        PhotoSiteFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Comes before the panel is made: the first call sets the bus address that the panel's
        // secret look-ups depend on.
        if (!Keyring::instance().running())
            GTEST_SKIP() << "no Secret Service (gnome-keyring, secret-tool) on this machine";
        // Each test's own home folder: the accounts file lies under it.
        _home = qgetenv("HOME");
        ::setenv("HOME", QFile::encodeName(tempPath(u"home"_s)).constData(), 1);
        // Made after HOME has changed, so nothing in the new controllers can have been read from
        // the real home folder.
        panel = freshPanel();
        ASSERT_NE(panel, nullptr);
        // Default answers for the tests below. Privacy "2" and content type "2" come back in the
        // first wizard test as IsFriend "1" and ContentType "2"; a test needing something else
        // sets that answer again.
        server->answer(u"flickr.auth.getFrob"_s, kFrob);
        server->answer(u"flickr.prefs.getContentType"_s, uR"(<rsp stat="ok"><person nsid="1" content_type="2"/></rsp>)"_s);
        server->answer(u"flickr.prefs.getHidden"_s, uR"(<rsp stat="ok"><person nsid="1" hidden="1"/></rsp>)"_s);
        server->answer(u"flickr.prefs.getSafetyLevel"_s, uR"(<rsp stat="ok"><person nsid="1" safety_level="1"/></rsp>)"_s);
        server->answer(u"flickr.prefs.getPrivacy"_s, uR"(<rsp stat="ok"><person nsid="1" privacy="2"/></rsp>)"_s);
        server->answer(u"flickr.people.getInfo"_s, personAnswer(u"ann"_s));
        picture = testsupport::sourcePath(u"plugins/setup/PhotostreamPanel/Flickr.png"_s);
    }
    void TearDown() override
    {
        // The panel goes first, while the test's HOME and the server are still in place.
        panel.reset();
        // If SetUp() returned early, _home is empty and HOME was not touched.
        if (!_home.isEmpty())
            ::setenv("HOME", _home.constData(), 1);
        PhotoSiteFixture::TearDown();
    }
    static QString usersFile()
    {
        // Qt does not expand "~". QDir::homePath() follows HOME, so the path lands in the test's
        // own folder; mid(1) keeps the slash, turning ~/a into the home folder plus /a.
        const QString path = NSCommonTolvaneLocations::tolvanePennantUserFlickrTokensPlistPath();
        return path.startsWith(u'~') ? QDir::homePath() + path.mid(1) : path;
    }
    void writeUsers(const QVariantList &users) const
    {
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(usersFile()).path()));
        ASSERT_TRUE(platform::plist::writeFile(usersFile(), users));
    }
    // The REST requests of a method, in order.
    QList<QJsonObject> calls(const QString &method) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &request : server->requests()) {
            for (const auto &[name, value] : PhotoSiteServer::pairs(request)) {
                // Requests without a method parameter, such as picture fetches, are left out.
                if (name == u"method"_s && value == method)
                    out.append(request);
            }
        }
        return out;
    }
    static QString parameter(const QJsonObject &request, const QString &key)
    {
        // The first match wins, and an absent key gives a null string.
        for (const auto &[name, value] : PhotoSiteServer::pairs(request)) {
            if (name == key)
                return value;
        }
        return QString();
    }

    // Owned by the test, unlike a panel from panelNamed(), so each test starts with controllers
    // that hold no earlier state.
    std::unique_ptr<TLDeviceUIProtocol> panel;
    QString picture;

private:
    // The HOME found by SetUp(), put back by TearDown().
    QByteArray _home;
};

// No accounts yet: the wizard starts on "authentication"; authorising opens the site's login
// page; the window polls until the site grants the token; the properties follow the account's
// defaults; OK puts the token in the keyring, and the accounts file holds the account without it.
TEST_F(PhotoSharingPanelTest, TheAddWizardAuthorisesANewAccountInTheBrowser)
{
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(u"http"_s, &recorder, "open");
    // Refused at first, so the polling has begun and Next is still off when the answer changes
    // below.
    server->answer(u"flickr.auth.getToken"_s, kTokenRefused);
    setuptest::ShownWindow shown(panel.get(), Sequence::Add);
    QObject *controller = panel->newDeviceController();
    ASSERT_TRUE(shown.window().isWizard());
    EXPECT_EQ(currentTab(shown), u"authentication"_s);
    EXPECT_FALSE(shown.field<QTabWidget>("tabView")->tabBar()->isVisible());
    EXPECT_FALSE(shown.window().okButton()->isEnabled());
    EXPECT_FALSE(shown.window().backButton()->isEnabled());
    EXPECT_FALSE(ask(controller, "canRequestToken")); // no frob yet
    shown.screenshot(u"photostream-authentication"_s);

    QTest::mouseClick(shown.field<QPushButton>("authorizeButton"), Qt::LeftButton);
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0].path(), u"/services/auth/"_s); // no accounts: the plain sign-in
    EXPECT_EQ(QUrlQuery(recorder.urls[0]).queryItemValue(u"frob"_s), u"F-1"_s);
    EXPECT_EQ(QUrlQuery(recorder.urls[0]).queryItemValue(u"perms"_s), u"delete"_s);
    EXPECT_EQ(currentTab(shown), u"completeAuthentication"_s);
    // There is a frob by now, but the site has not granted the token, so Next stays off too.
    EXPECT_FALSE(ask(controller, "canRequestToken"));
    EXPECT_FALSE(shown.window().nextButton()->isEnabled());
    shown.screenshot(u"photostream-complete-authentication"_s);

    // The window asks again every 2 seconds; Next is offered once the site grants the token.
    server->answer(u"flickr.auth.getToken"_s, tokenAnswer(u"TOKEN-A"_s, u"U1"_s, u"ann"_s));
    // qWaitFor() runs the event loop, which the window's polling needs. 20 seconds leave room for
    // several rounds of 2 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.window().nextButton()->isEnabled(); }, 20000));
    QTest::mouseClick(shown.window().nextButton(), Qt::LeftButton);
    EXPECT_EQ(currentTab(shown), u"properties"_s);
    EXPECT_EQ(shown.field("userNameField")->text(), u"ann"_s);
    // Privacy "2" (friends only): Private on, Friends on and enabled.
    EXPECT_TRUE(shown.field<QRadioButton>("privateRadio")->isChecked());
    EXPECT_FALSE(shown.field<QRadioButton>("publicRadio")->isChecked());
    EXPECT_TRUE(shown.field<QCheckBox>("friendsBox")->isChecked());
    EXPECT_TRUE(shown.field<QCheckBox>("friendsBox")->isEnabled());
    EXPECT_FALSE(shown.field<QCheckBox>("familyBox")->isChecked());
    ASSERT_FALSE(calls(u"flickr.people.getInfo"_s).isEmpty());
    // back() is the latest query, which has to carry the token granted a moment ago.
    EXPECT_EQ(parameter(calls(u"flickr.people.getInfo"_s).back(), u"auth_token"_s), u"TOKEN-A"_s);
    shown.screenshot(u"photostream-properties"_s);

    QTest::mouseClick(shown.window().okButton(), Qt::LeftButton);
    EXPECT_EQ(shown.window().result(), QDialog::Accepted);
    const QVariantMap settings = shown.window().deviceSettings();
    EXPECT_EQ(settings.value(u"flickrToken"_s), u"TOKEN-A"_s);
    // The choices are compared as the strings "0", "1" and "2", whereas flickrCreatePhotoset is a
    // bool.
    EXPECT_EQ(settings.value(u"ContentType"_s), u"2"_s);
    EXPECT_EQ(settings.value(u"IsPublic"_s), u"0"_s);
    EXPECT_EQ(settings.value(u"IsFriend"_s), u"1"_s);
    EXPECT_EQ(settings.value(u"IsFamily"_s), u"0"_s);
    EXPECT_EQ(settings.value(u"flickrCreatePhotoset"_s), true);
    EXPECT_EQ(settings.value(u"flickrUserName"_s), u"ann"_s);
    // Read by a separate program, so the token must have reached the service and not just the
    // panel's memory.
    EXPECT_EQ(Keyring::instance().lookup(u"U1"_s), u"TOKEN-A"_s);
    QFile file(usersFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Searching the raw bytes finds the token under whatever key it might have been written.
    EXPECT_FALSE(bytes.contains("TOKEN-A"));
    // Comparing the whole content also rules out extra keys and extra entries.
    EXPECT_EQ(platform::plist::readFile(usersFile()), QVariant(QVariantList{QVariantMap{{u"UserID"_s, u"U1"_s}, {u"UserName"_s, u"ann"_s}}}));
    // Group and others must have neither read nor write access: 0600 passes, 0640 does not.
    EXPECT_EQ((QFileInfo(usersFile()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)).toInt(), 0);
    QDesktopServices::unsetUrlHandler(u"http"_s);
}

// Accounts used before: the grid lists the complete entries with "Other..." last, their pictures
// fetched one at a time (account 2's failing leaves account 3's fetched); choosing one shows its
// properties; "Other..." drops session and token; an older file's token serves and moves to the
// keyring at the next save.
TEST_F(PhotoSharingPanelTest, TheAddWizardListsTheAccountsUsedHereWithTheirPictures)
{
    // The entry without a UserID is incomplete and is not listed. That leaves V1, V2 and V3 in
    // rows 0 to 2 and "Other..." in row 3. V1 still has its token in the file, the older form.
    writeUsers({QVariantMap{{u"UserID"_s, u"V1"_s}, {u"UserName"_s, u"ann"_s}, {u"flickrToken"_s, u"OLD-1"_s}},
                QVariantMap{{u"UserName"_s, u"no id"_s}},
                QVariantMap{{u"UserID"_s, u"V2"_s}, {u"UserName"_s, u"bob"_s}},
                QVariantMap{{u"UserID"_s, u"V3"_s}, {u"UserName"_s, u"cy"_s}}});
    // The bytes are taken before the panel is shown, for the comparison further down.
    const QByteArray before = [&] {
        QFile f(usersFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    server->answerFile(u"/7/buddyicons/V1.jpg"_s, picture, u"image/png"_s);
    server->answer(u"/7/buddyicons/V2.jpg"_s, u"gone"_s, 404);
    server->answerFile(u"/7/buddyicons/V3.jpg"_s, picture, u"image/png"_s);
    // Replaces the default privacy "2", so choosing an account must turn Public on.
    server->answer(u"flickr.prefs.getPrivacy"_s, uR"(<rsp stat="ok"><person nsid="1" privacy="1"/></rsp>)"_s);

    QObject *controller = panel->newDeviceController();
    // Connected before the window is shown, so no signal from the fetching is missed. The SIGNAL()
    // form works without the controller's concrete type.
    QSignalSpy fetched(controller, SIGNAL(pictureFetched(int)));
    setuptest::ShownWindow shown(panel.get(), Sequence::Add);
    EXPECT_EQ(currentTab(shown), u"users"_s);
    auto *grid = shown.field<QListView>("accountsGrid");
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->model()->rowCount(), 4);
    EXPECT_EQ(grid->model()->index(3, 0).data().toString(), u"Other..."_s);
    EXPECT_EQ(grid->gridSize(), QSize(100, 80));
    // Waits for the value -1, which ends the round. A non-empty spy would not do, since the first
    // picture alone satisfies it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fetched.isEmpty() && fetched.last().at(0).toInt() == -1; }, 30000));
    // "Other..." belongs to no account, so its picture serves as the generic one. Row 1 must equal
    // it because V2's picture answers 404.
    const QImage generic = gridPicture(grid, 3);
    EXPECT_NE(gridPicture(grid, 0), generic);
    EXPECT_EQ(gridPicture(grid, 1), generic);
    EXPECT_NE(gridPicture(grid, 2), generic);
    QFile file(usersFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before); // reading never rewrites the file
    // The same QFile is opened again after the save, and open() fails on a file that is already
    // open.
    file.close();
    // The older entry's token served the picture query.
    ASSERT_FALSE(calls(u"flickr.people.getInfo"_s).isEmpty());
    // front() is the first query, which belongs to V1, the first account in the file.
    EXPECT_EQ(parameter(calls(u"flickr.people.getInfo"_s).front(), u"auth_token"_s), u"OLD-1"_s);
    shown.screenshot(u"photostream-users"_s);

    // "Other...": to "authentication", without token.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(3, 0)).center());
    // A grid cell is no widget, so the click above goes to the viewport at the centre of row 3.
    // Next then acts on that choice.
    QTest::mouseClick(shown.window().nextButton(), Qt::LeftButton);
    EXPECT_EQ(currentTab(shown), u"authentication"_s);
    EXPECT_FALSE(shown.controller()->deviceSettings().contains(u"flickrToken"_s));
    EXPECT_TRUE(shown.window().backButton()->isEnabled());
    QTest::mouseClick(shown.window().backButton(), Qt::LeftButton);
    EXPECT_EQ(currentTab(shown), u"users"_s);

    // The first account: its properties, privacy "1" (public) turning Public on.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
    QTest::mouseClick(shown.window().nextButton(), Qt::LeftButton);
    EXPECT_EQ(currentTab(shown), u"properties"_s);
    EXPECT_TRUE(shown.field<QRadioButton>("publicRadio")->isChecked());
    EXPECT_FALSE(shown.field<QCheckBox>("friendsBox")->isEnabled());
    EXPECT_FALSE(shown.field<QCheckBox>("familyBox")->isEnabled());
    EXPECT_EQ(shown.controller()->deviceSettings().value(u"flickrToken"_s), u"OLD-1"_s);
    QTest::mouseClick(shown.window().okButton(), Qt::LeftButton);
    EXPECT_EQ(shown.window().result(), QDialog::Accepted);
    EXPECT_EQ(Keyring::instance().lookup(u"V1"_s), u"OLD-1"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    EXPECT_FALSE(after.contains("OLD-1"));
    // Four entries went in and three are left: saving drops the one without a UserID.
    EXPECT_EQ(platform::plist::readFile(usersFile()).toList().size(), 3);
}

// A token the site rejects opens the change wizard on "authentication" with no token; a valid
// one on "properties". The advanced options: Cancel changes nothing, OK with hide gives "2".
TEST_F(PhotoSharingPanelTest, TheChangeWizardChecksTheStoredTokenAndTheAdvancedOptionsAnswer)
{
    // ContentType "1" and the photoset turned off differ from what a new account gets in the first
    // wizard test, so the checks below show that the stored values are kept.
    const QVariantMap destination{{u"flickrToken"_s, u"T-9"_s}, {u"IsHidden"_s, u"1"_s}, {u"SafetyLevel"_s, u"2"_s},
                                  {u"ContentType"_s, u"1"_s}, {u"flickrCreatePhotoset"_s, false}, {u"IsPublic"_s, u"0"_s},
                                  {u"IsFamily"_s, u"1"_s}, {u"flickrUserName"_s, u"ann"_s}};
    // Set before the window is made, because the first tab depends on the result of the token
    // check.
    server->answer(u"flickr.auth.checkToken"_s, uR"(<rsp stat="fail"><err code="98" msg="Invalid auth token"/></rsp>)"_s);
    {
        // The block closes this window before a second one is opened on the same panel.
        setuptest::ShownWindow shown(panel.get(), Sequence::Change, destination);
        EXPECT_EQ(currentTab(shown), u"authentication"_s);
        EXPECT_FALSE(shown.controller()->deviceSettings().contains(u"flickrToken"_s));
    }
    server->answer(u"flickr.auth.checkToken"_s, tokenAnswer(u"T-9"_s, u"U1"_s, u"ann"_s));
    setuptest::ShownWindow shown(panel.get(), Sequence::Change, destination);
    EXPECT_EQ(currentTab(shown), u"properties"_s);
    EXPECT_TRUE(shown.field<QRadioButton>("privateRadio")->isChecked());
    EXPECT_TRUE(shown.field<QCheckBox>("familyBox")->isChecked());
    EXPECT_EQ(shown.controller()->deviceSettings().value(u"flickrToken"_s), u"T-9"_s);
    EXPECT_EQ(shown.controller()->deviceSettings().value(u"flickrCreatePhotoset"_s), false);
    // The radios are one choice; Friends and Family follow Private.
    auto *publicRadio = shown.field<QRadioButton>("publicRadio");
    auto *privateRadio = shown.field<QRadioButton>("privateRadio");
    // A click on the radio's mark.
    const QPoint mark(8, publicRadio->height() / 2);
    // A radio button reacts only on its mark and label, so the middle of a wide one could miss.
    // The point 8 pixels from the left lies on the mark.
    QTest::mouseClick(publicRadio, Qt::LeftButton, {}, mark);
    EXPECT_TRUE(publicRadio->isChecked());
    EXPECT_FALSE(privateRadio->isChecked());
    EXPECT_FALSE(shown.field<QCheckBox>("familyBox")->isEnabled());
    // Disabled but still checked, so the choice is there again when Private comes back.
    EXPECT_TRUE(shown.field<QCheckBox>("familyBox")->isChecked());
    // A second click on the chosen radio must not clear it.
    QTest::mouseClick(publicRadio, Qt::LeftButton, {}, mark);
    EXPECT_TRUE(publicRadio->isChecked());
    QTest::mouseClick(privateRadio, Qt::LeftButton, {}, mark);
    EXPECT_TRUE(privateRadio->isChecked());
    EXPECT_FALSE(publicRadio->isChecked());
    EXPECT_TRUE(shown.field<QCheckBox>("familyBox")->isEnabled());

    QString screenshot;
    {
        // The watch has its own block, so it is gone before the next one waits for a window of the
        // same name.
        ModalWatch sheet(u"FlickrAdvancedOptions"_s, [&screenshot](QWidget *window) {
            EXPECT_EQ(window->windowModality(), Qt::WindowModal);
            EXPECT_EQ(window->findChild<QComboBox *>(u"safetyPopUp"_s)->currentText(), u"Moderate"_s);
            screenshot = setuptest::screenshotOf(window, u"photostream-advanced-options"_s);
            window->findChild<QCheckBox *>(u"hideBox"_s)->setChecked(true);
            QTest::mouseClick(window->findChild<QPushButton *>(u"cancelButton"_s), Qt::LeftButton);
        });
        QTest::mouseClick(shown.field<QPushButton>("advancedOptionsButton"), Qt::LeftButton);
        // The sheet is window-modal and may still be open when the click returns, so the wait asks
        // for both: that it was seen and that it has closed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.seen() && !QApplication::activeModalWidget(); }, 10000));
    }
    EXPECT_FALSE(screenshot.isEmpty());
    EXPECT_EQ(shown.controller()->deviceSettings().value(u"IsHidden"_s), u"1"_s);
    {
        ModalWatch sheet(u"FlickrAdvancedOptions"_s, [](QWidget *window) {
            // Cancel left IsHidden at "1", so the box starts off and one click gives "2". Had the
            // cancelled tick been kept, this click would clear the box and the check for "2" would
            // fail.
            QTest::mouseClick(window->findChild<QCheckBox *>(u"hideBox"_s), Qt::LeftButton);
            QTest::mouseClick(window->findChild<QCheckBox *>(u"createPhotosetBox"_s), Qt::LeftButton);
            QTest::mouseClick(window->findChild<QPushButton *>(u"okButton"_s), Qt::LeftButton);
        });
        QTest::mouseClick(shown.field<QPushButton>("advancedOptionsButton"), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.seen() && !QApplication::activeModalWidget(); }, 10000));
    }
    const QVariantMap settings = shown.controller()->deviceSettings();
    EXPECT_EQ(settings.value(u"IsHidden"_s), u"2"_s);
    // Safety level and content type were not touched in the sheet, so OK must hand them back
    // unchanged.
    EXPECT_EQ(settings.value(u"SafetyLevel"_s), u"2"_s);
    EXPECT_EQ(settings.value(u"ContentType"_s), u"1"_s);
    EXPECT_EQ(settings.value(u"flickrCreatePhotoset"_s), true);
}

// A picture address is fetched only when it is http or https: a file address is never opened.
TEST_F(PhotoSharingPanelTest, APictureAddressThatIsNoWebAddressIsNeverOpened)
{
    testsupport::CaptureLogSink log;
    server->answer(u"flickr.auth.checkToken"_s, tokenAnswer(u"T-9"_s, u"U1"_s, u"ann"_s));
    // Points at an image that exists, so an empty label means the address was refused and not that
    // the file was missing.
    const QString address = u"file://"_s + picture;
    setuptest::ShownWindow shown(panel.get(), Sequence::Change, {{u"flickrToken"_s, u"T-9"_s}, {u"flickrBuddyIconUrl"_s, address}});
    EXPECT_TRUE(log.contains(u"error when creating url for buddy icon - "_s + address));
    EXPECT_EQ(shown.field<QLabel>("buddyIcon")->pixmap().isNull(), true);
    // The counter-check: the same image under an http address does appear, so the image itself is
    // usable.
    server->answerFile(u"/7/buddyicons/U1.jpg"_s, picture, u"image/png"_s);
    shown.controller()->setDeviceSettings({{u"flickrBuddyIconUrl"_s, QString(server->address() + u"/7/buddyicons/U1.jpg"_s)}});
    EXPECT_FALSE(shown.field<QLabel>("buddyIcon")->pixmap().isNull());
    // Checked last, so it covers the token check and both picture addresses.
    EXPECT_FALSE(log.contains(u"T-9"_s));
}

// Settings that a user other than root may change are refused: the wizard reaches no site and
// opens no page.
TEST_F(PhotoSharingPanelTest, ASettingsFileOthersMayChangeIsRefused)
{
    // Set before the window is made, so the wizard meets the refused settings from its first step.
    setSettingsMode(0666);
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler(u"http"_s, &recorder, "open");
    setuptest::ShownWindow shown(panel.get(), Sequence::Add);
    EXPECT_EQ(currentTab(shown), u"authentication"_s);
    QTest::mouseClick(shown.field<QPushButton>("authorizeButton"), Qt::LeftButton);
    // Without a frob there is no page to open, so the wizard stays on this tab.
    EXPECT_EQ(currentTab(shown), u"authentication"_s);
    EXPECT_TRUE(shown.field<QLabel>("waitingText")->isVisible());
    QDesktopServices::unsetUrlHandler(u"http"_s);
    EXPECT_TRUE(recorder.urls.isEmpty());
    // Not even getFrob was sent, although SetUp() had an answer ready for it.
    EXPECT_TRUE(server->requests().isEmpty());
}

} // namespace
