/*
 * Gives each test its own server, bundle, settings store and temporary folder, so that real
 * requests can be made without touching the user's settings or browser. SetUp starts the server
 * and writes its host into the bundle's Info.plist, from which the code under test learns where to
 * connect. What that code then does ends up in the recording window, the URL recorder and the
 * server's request log, and the tests compare these. The bundle folder, the root prefix, the
 * settings store and the URL handler are shared by the whole process, so tests using this fixture
 * can't run side by side in one process.
 */
#pragma once

// The update check's, the links' and the registration form's fixture: a bundle of the test's own
// whose endpoints name a real local HTTPS server (trusted through the bundle's authority file),
// a window of the test's own that records what it is told, a reachability of the test's own and
// a recorder of the addresses given to the browser.

#include "app/settings/Reachability.h"
#include "app/settings/WebRequestWindow.h"

#include "platform/core/Paths.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/HttpsTestServer.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QDesktopServices>
#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace webtest {

using testsupport::HttpsTestServer;

// Every address the browser would have opened.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Qt calls this slot by its name, given as a string in SetUp. Renaming it or changing its
    // parameter still compiles but breaks the delivery at run time.
    void handle(const QUrl &url) { opened.append(url); }
};

struct DialogShown {
    int state;
    QString guidance;
};

// Calls are appended and not overwritten, so a line set twice shows up as two entries. Tests reset
// everything with "window = {}", which needs the class to stay default-constructible and
// assignable. A null target stands for no drive.
class RecordingWindow final : public hvapp::WebRequestWindow {
public:
    void setGuidanceText(const QString &text) override { guidance.append(text); }
    void setGuidanceTextColor(const QColor &color) override { colours.append(color); }
    hvapp::DriveRecordPtr targetRecord() const override { return target; }
    QString vcdVersion() const override { return vcd; }
    // Returns the prepared answer at once instead of waiting for a user, so the caller's code
    // after the dialog runs within the same call.
    int runKitDialog(int state, const QString &text) override
    {
        dialogs.append({state, text});
        return dialogAnswer;
    }
    QWidget *alertParent() const override { return nullptr; }

    QStringList guidance;
    QList<QColor> colours;
    QList<DialogShown> dialogs;
    // In the update dialog 1 declines and 2 means Update, so a test that sets nothing opens no
    // address.
    int dialogAnswer = 1;
    hvapp::DriveRecordPtr target;
    QString vcd;
};

// Gives the same class for whatever host is asked about. The atomic counter may be raised from
// another thread, and it makes the object non-copyable, so a fresh count needs a new object.
class FixedReachability final : public hvapp::Reachability {
public:
    explicit FixedReachability(int reachClass) : answer(reachClass) {}
    int howAmIReachingHost(const QString &) const override
    {
        ++asked;
        return answer;
    }
    int answer;
    mutable std::atomic<int> asked{0};
};

// A request's decoded query as UTF-8 pairs, in order.
using Pairs = std::vector<std::pair<std::string, std::string>>;
// Keeps order and repeated names, which a map would lose. A query part "fw=%20107" becomes the
// pair "fw", " 107".
inline Pairs pairsOf(const QJsonObject &request)
{
    Pairs out;
    for (const auto &[name, value] : HttpsTestServer::queryPairs(request))
        out.emplace_back(name.toStdString(), value.toStdString());
    return out;
}

class WebRequestsTest : public testsupport::TempDirTest {
protected:
    static void SetUpTestSuite() { testsupport::ensureWidgetApplication(); }
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        // Saved before anything can fail. If the server does not start, SetUp stops there but
        // TearDown still runs and needs this value.
        previousBundle = platform::ui::MainBundle::folder();
        platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
        platform::Paths::setRootPrefix(tempDir());
        platform::ui::UserDefaults::standard().setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        // Must come before writeBundle, which copies the server's host into the plist.
        ASSERT_TRUE(server.start());
        writeBundle({});
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "handle");
    }
    void TearDown() override
    {
        // The recorder is destroyed with the fixture, so its registration has to end first.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // The test's bundle lies in the temporary folder, so the old one is put back before the
        // base class cleans up.
        platform::ui::MainBundle::setFolder(previousBundle);
        TempDirTest::TearDown();
    }

    // The bundle's Info.plist: the server for every site, "localhost" for the reachability hosts,
    // with the entries given replacing those.
    void writeBundle(const QMap<QString, QString> &changed)
    {
        // Built from the defaults on each call, so a change made by an earlier call does not carry
        // over to the next.
        QMap<QString, QString> entries{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("HV Kestrove v3.1.4")},
                                       {QStringLiteral("HVProductSiteHost"), server.host()},
                                       {QStringLiteral("HVSupportSiteHost"), server.host()},
                                       {QStringLiteral("HVRegistrationSiteHost"), server.host()},
                                       {QStringLiteral("HVUpdateReachabilityHost"), QStringLiteral("localhost")},
                                       {QStringLiteral("HVRegistrationReachabilityHost"), QStringLiteral("localhost")},
                                       {QStringLiteral("HVCertificateAuthorityFile"), testsupport::HttpsTestServer::certificateAuthorityFile()}};
        // insert() replaces the value of a key already there. An empty string therefore leaves the
        // key present with an empty value.
        for (auto it = changed.begin(); it != changed.end(); ++it)
            entries.insert(it.key(), it.value());
        QByteArray plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
        // Values are escaped to keep the XML well formed: "a&b" is written as "a&amp;b".
        for (auto it = entries.begin(); it != entries.end(); ++it)
            plist += "<key>" + it.key().toUtf8() + "</key><string>" + it.value().toHtmlEscaped().toUtf8() + "</string>";
        plist += "</dict></plist>\n";
        const QString bundle = tempPath(QStringLiteral("bundle"));
        writeFile(QStringLiteral("bundle/Info.plist"), plist);
        const QString resources = testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)) + QStringLiteral("/Resources");
        // A test may call this again after SetUp, and creating a link that already exists would
        // fail.
        if (!QFile::exists(bundle + QStringLiteral("/Resources")))
            ASSERT_TRUE(QFile::link(resources, bundle + QStringLiteral("/Resources")));
        platform::ui::MainBundle::setFolder(bundle);
    }

    QString site(const QString &path) const { return QStringLiteral("https://") + server.host() + path; }
    // Looks the text up in the bundle now set, so expected lines follow its strings and not a copy
    // in the test.
    static QString text(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

    testsupport::HttpsTestServer server;
    UrlRecorder recorder;
    RecordingWindow window;
    QString previousBundle;
};

} // namespace webtest
