/*
 * Tests HVHelpViewController against a small app folder built in a temporary directory: which help
 * pages load, how the support address is put together, which external links are accepted, and
 * whether a modal run can be repeated. The fixture points MainBundle at that folder, and each test
 * writes an Info.plist with writeInfo before it creates the controller. Addresses the controller
 * opens land in a list instead of a browser. The opener and the default locale outlive a single
 * test, so TearDown has to reset them.
 */
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVHelpViewController.h"

#include "platform/core/SystemVersion.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTimer>
#include <QUrlQuery>

using hvui::HVHelpViewController;
using platform::ui::MainBundle;

namespace {

class HelpTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // Runs first because the writeFile and tempPath calls below need the temporary folder.
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        // The support address carries the language as a three-letter code, so a French locale
        // yields the swlang=fra that SupportAddressCasesAndEscaping expects. The help strings
        // still come from en.lproj through the preferred language set below.
        QLocale::setDefault(QLocale(QStringLiteral("fr_FR")));
        // One tag names a real page; the others name a file above Resources, a folder and a page
        // that is not written.
        writeFile(QStringLiteral("app/Resources/en.lproj/Localizable.strings"),
                  "<plist version=\"1.0\"><dict>"
                  "<key>TAG_GOOD</key><string>unlock.html</string>"
                  "<key>TAG_ESCAPE</key><string>../secret.html</string>"
                  "<key>TAG_FOLDER</key><string>pages</string>"
                  "<key>TAG_MISSING</key><string>nothing.html</string>"
                  "</dict></plist>");
        writeFile(QStringLiteral("app/Resources/unlock.html"),
                  "<html><body><p>Unlock help</p><img src=\"pic.png\"><img src=\"../secret.png\">"
                  "<a href=\"other.html\">other</a></body></html>");
        writeFile(QStringLiteral("app/Resources/other.html"), "<html><body>Other page</body></html>");
        // This file really exists one level above Resources, so a refusal of ../secret.html cannot
        // be put down to a missing file.
        writeFile(QStringLiteral("app/secret.html"), "<html><body>secret</body></html>");
        QDir().mkpath(tempPath(QStringLiteral("app/Resources/pages")));
        MainBundle::setFolder(tempPath(QStringLiteral("app")));
        MainBundle::setPreferredLanguage(QStringLiteral("en"));
        // The lambda captures this fixture, so it must not stay installed after the test; the
        // opener returned here is what TearDown puts back.
        previousOpener = HVHelpViewController::setUrlOpener([this](const QUrl &url) { opened.append(url); });
    }
    void TearDown() override
    {
        HVHelpViewController::setUrlOpener(previousOpener);
        QLocale::setDefault(QLocale::c());
        TempDirTest::TearDown();
    }

    // Replaces the whole Info.plist, so a key left out of a later call is gone. Tests also call it
    // while a controller exists and expect the next supportURL() to follow the new values.
    void writeInfo(const QByteArray &entries)
    {
        writeFile(QStringLiteral("app/Info.plist"), "<plist version=\"1.0\"><dict>" + entries + "</dict></plist>");
    }

    HVHelpViewController::UrlOpener previousOpener;
    QList<QUrl> opened;
};

TEST_F(HelpTest, PagesByTagAndNothingOutsideResources)
{
    writeInfo("");
    auto help = HVHelpViewController::create();
    ASSERT_NE(help, nullptr);
    help->setContent(QStringLiteral("TAG_GOOD"));
    EXPECT_FALSE(help->webView()->isHidden());
    EXPECT_TRUE(help->webView()->toPlainText().contains(QStringLiteral("Unlock help")));
    for (const char *tag : {"TAG_ESCAPE", "TAG_FOLDER", "TAG_MISSING", "NO_SUCH_TAG"}) {
        help->setContent(QString::fromLatin1(tag));
        EXPECT_TRUE(help->webView()->isHidden()) << tag;
    }
    // Links and images resolve inside Resources only.
    EXPECT_FALSE(hvui::HVHelpBrowser::resourceFile(QUrl(QStringLiteral("other.html"))).isEmpty());
    EXPECT_TRUE(hvui::HVHelpBrowser::resourceFile(QUrl(QStringLiteral("../secret.html"))).isEmpty());
    // The same existing file given as an absolute file URL is refused too, not just the relative
    // form.
    EXPECT_TRUE(hvui::HVHelpBrowser::resourceFile(QUrl::fromLocalFile(tempPath(QStringLiteral("app/secret.html")))).isEmpty());
    EXPECT_TRUE(hvui::HVHelpBrowser::resourceFile(QUrl(QStringLiteral("http://example.org/x.png"))).isEmpty());
    help->setContent(QStringLiteral("TAG_GOOD"));
    EXPECT_FALSE(help->webView()->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("../secret.html"))).isValid());
    EXPECT_TRUE(help->webView()->loadResource(QTextDocument::HtmlResource, QUrl(QStringLiteral("other.html"))).isValid());
}

TEST_F(HelpTest, SupportAddressCasesAndEscaping)
{
    writeInfo("<key>CFBundleShortVersionString</key><string>HV Kestrove v2.1 beta</string>"
              "<key>HVSupportSiteHost</key><string>support.example.com</string>");
    auto help = HVHelpViewController::create();
    ASSERT_NE(help, nullptr);
    const QString base = QStringLiteral("https://support.example.com/kestrove/?stype=home&swlang=fra&ver=2.1%20beta&os=OSX10.6.8");
    // Without a volume dictionary both product and serial appear with no value.
    EXPECT_EQ(help->supportURL().toString(QUrl::FullyEncoded), base + QStringLiteral("&product=&serial="));
    // Once a dictionary is set, a missing serial number drops the serial field altogether.
    help->setVolumeDict({{QStringLiteral("productid"), QStringLiteral("0B0A")}});
    EXPECT_EQ(help->supportURL().toString(QUrl::FullyEncoded), base + QStringLiteral("&product=0B0A"));
    // Reserved characters inside a value must be percent-encoded: & becomes %26, = becomes %3D, /
    // becomes %2F, and é becomes its two UTF-8 bytes, %C3%A9.
    help->setVolumeDict({{QStringLiteral("productid"), QStringLiteral("0B0A&admin=1")},
                         {QStringLiteral("deviceSerialNumber"), QStringLiteral("WX 12/34&x=é")}});
    const QUrl url = help->supportURL();
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              base + QStringLiteral("&product=0B0A%26admin%3D1&serial=WX%2012%2F34%26x%3D%C3%A9"));
    // The six are stype, swlang, ver, os, product and serial. Were the & signs left raw, admin and
    // x would count as fields and make eight.
    EXPECT_EQ(QUrlQuery(url).queryItems().size(), 6) << "a hostile value adds no field";
    help->openSupportURL();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), url);

    // A version without the prefix is sent whole; no support host: the link only logs.
    writeInfo("<key>CFBundleShortVersionString</key><string>3.0</string>");
    EXPECT_TRUE(help->supportURL().isEmpty());
    help->openSupportURL();
    // Still the one address from the earlier call, so nothing reached the opener.
    EXPECT_EQ(opened.size(), 1);
    writeInfo("<key>CFBundleShortVersionString</key><string>3.0</string><key>HVSupportSiteHost</key><string>s.example.com</string>");
    EXPECT_TRUE(help->supportURL().toString().contains(QStringLiteral("ver=3.0&")));
}

TEST_F(HelpTest, OnlyHttpsLinksToAllowedHostsOpen)
{
    writeInfo("<key>HVSupportSiteHost</key><string>support.example.com</string>"
              "<key>HVProductSiteHost</key><string>www.example.com</string>");
    const std::pair<const char *, bool> cases[] = {
        {"https://support.example.com/a", true}, {"https://WWW.example.com/b", true},
        {"http://support.example.com/a", false}, {"https://evil.example.org/", false},
        {"https://support.example.com.evil.org/", false}, {"https://user@support.example.com/", false},
        {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
    };
    for (const auto &[address, allowed] : cases)
        EXPECT_EQ(HVHelpViewController::isAllowedExternal(QUrl(QString::fromLatin1(address))), allowed) << address;
}

TEST_F(HelpTest, CloseAndReopenAModalRun)
{
    writeInfo("");
    auto help = HVHelpViewController::create();
    ASSERT_NE(help, nullptr);
    // The second round reuses the same controller and window, so closing must leave both fit to be
    // shown again.
    for (int round = 0; round < 2; ++round) {
        bool sawModal = false;
        // Has to be set before showWindowModally(), which returns only after the window closes;
        // the timer fires inside that modal run, notes the state and ends it.
        QTimer::singleShot(20, help->window(), [&] {
            sawModal = help->isModal();
            help->window()->close();
        });
        help->showWindowModally();
        EXPECT_TRUE(sawModal) << round;
        EXPECT_FALSE(help->isModal()) << round;
        EXPECT_FALSE(help->window()->isVisible()) << round;
    }
}

} // namespace
