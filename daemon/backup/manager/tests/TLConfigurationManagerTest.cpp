/*
 * Checks the settings reader against real files: a test writes a property list into a temporary
 * folder, makes a configuration from it and compares the getters with the expected values. A table
 * covers which values are taken and which fall back to a default; the other tests cover the tick
 * conversion, the single read, the file's place and the shared instance. The file has to be in
 * place before the object is made, because the constructor does the reading. The shared instance
 * is used in a child process, since one process can make it just once.
 */
#include "daemon/backup/manager/TLConfigurationManager.h"

#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// 2^32-1, the last period accepted; one more must fall back to the default.
constexpr quint32 kLargestPeriod = 4294967295u;

// The body goes in as it is, without escaping, so it must be key and value elements already valid
// as XML.
QByteArray xmlDictionary(const char *body)
{
    const QByteArray xml = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                             "<plist version=\"1.0\"><dict>")
        + body + QByteArrayLiteral("</dict></plist>\n");
    return xml;
}

// Starts from typed QVariants, so a case can hand over an unsigned number instead of XML text.
QByteArray binaryPlist(const QVariantMap &dictionary)
{
    return platform::plist::write(dictionary, platform::plist::Format::Binary);
}

// The expected getter results. The cases fill it by position, so the field order counts: {"/", 5,
// 2} means a transfer period of 5 and a scan period of 2.
struct Settings {
    QString rootPath;
    quint32 period;
    quint32 scanPeriod;
};

// One settings file (none when `contents` is empty) and the settings it must give.
struct ConfigurationCase {
    const char *name;
    // No value means that no file is written, while a QByteArray without bytes still makes a file
    // of length zero; the first two cases differ in just this.
    std::optional<QByteArray> contents;
    Settings expected;
};

class TLConfigurationManagerTest : public testsupport::TempDirTest {
protected:
    // Writes the file at an absolute path, making its folders.
    static void writeAt(const QString &path, const QByteArray &contents)
    {
        // A failed ASSERT returns from writeAt alone; the calling test goes on with its next
        // statement.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // QFile buffers what it is given. Its destructor closes the file and flushes it, so the
        // contents can be read once writeAt returns.
        ASSERT_EQ(file.write(contents), contents.size());
    }
};

TEST_F(TLConfigurationManagerTest, ReadsEachKeyOrKeepsItsDefault)
{
    // Spelled out here instead of taken from the class, so that a changed default fails the test.
    const Settings defaults{QStringLiteral("/"), 1, 2};
    // Some cases need both periods to prove anything. A boolean read as 1 would look like the
    // transfer default of 1, so the scan period, whose default is 2, is given true as well. The
    // truncated list is cut at 120 bytes, inside its DOCTYPE and before any key. In the binary
    // case 18446744073709551615 is refused whether it comes back unsigned (above 2^32-1) or signed
    // (-1).
    const ConfigurationCase cases[] = {
        {"no file", std::nullopt, defaults},
        {"empty file", QByteArray(), defaults},
        {"not a property list", QByteArrayLiteral("rootPath = /srv\n"), defaults},
        {"truncated property list", xmlDictionary("<key>rootPath</key><string>/srv</string>").left(120), defaults},
        {"array at the root",
         QByteArrayLiteral("<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>5</integer></array></plist>"),
         defaults},
        {"empty dictionary", xmlDictionary(""), defaults},
        {"root path alone", xmlDictionary("<key>rootPath</key><string>/srv/data</string>"),
         {QStringLiteral("/srv/data"), 1, 2}},
        {"transfer period alone", xmlDictionary("<key>transferNotificationPeriod</key><integer>5</integer>"),
         {QStringLiteral("/"), 5, 2}},
        {"scan period alone", xmlDictionary("<key>scanNotificationMinPeriod</key><integer>9</integer>"),
         {QStringLiteral("/"), 1, 9}},
        {"all keys and an unknown one",
         xmlDictionary("<key>rootPath</key><string>/mnt</string><key>transferNotificationPeriod</key>"
                       "<integer>30</integer><key>scanNotificationMinPeriod</key><integer>60</integer>"
                       "<key>verbose</key><true/>"),
         {QStringLiteral("/mnt"), 30, 60}},
        {"zero", xmlDictionary("<key>transferNotificationPeriod</key><integer>0</integer>"
                               "<key>scanNotificationMinPeriod</key><integer>0</integer>"),
         {QStringLiteral("/"), 0, 0}},
        {"largest 32-bit", xmlDictionary("<key>transferNotificationPeriod</key><integer>4294967295</integer>"),
         {QStringLiteral("/"), kLargestPeriod, 2}},
        {"2^32 would wrap to 0", xmlDictionary("<key>transferNotificationPeriod</key><integer>4294967296</integer>"
                                               "<key>scanNotificationMinPeriod</key><integer>4294967296</integer>"),
         defaults},
        {"-1 would wrap to the largest", xmlDictionary("<key>transferNotificationPeriod</key><integer>-1</integer>"),
         defaults},
        {"fraction", xmlDictionary("<key>transferNotificationPeriod</key><real>1.5</real>"), defaults},
        {"whole real", xmlDictionary("<key>transferNotificationPeriod</key><real>3.0</real>"
                                     "<key>scanNotificationMinPeriod</key><real>4294967295</real>"),
         {QStringLiteral("/"), 3, kLargestPeriod}},
        {"real above 32 bits", xmlDictionary("<key>transferNotificationPeriod</key><real>4294967296.0</real>"),
         defaults},
        {"negative real and nan", xmlDictionary("<key>transferNotificationPeriod</key><real>-2.0</real>"
                                                "<key>scanNotificationMinPeriod</key><real>nan</real>"),
         defaults},
        {"number as a string", xmlDictionary("<key>transferNotificationPeriod</key><string>5</string>"), defaults},
        {"boolean", xmlDictionary("<key>transferNotificationPeriod</key><true/>"
                                  "<key>scanNotificationMinPeriod</key><true/>"),
         defaults},
        {"date", xmlDictionary("<key>transferNotificationPeriod</key><date>2020-01-01T00:00:00Z</date>"), defaults},
        {"root path of the wrong kind", xmlDictionary("<key>rootPath</key><integer>7</integer>"), defaults},
        {"a bad key keeps only its own default",
         xmlDictionary("<key>rootPath</key><array/><key>transferNotificationPeriod</key><string>x</string>"
                       "<key>scanNotificationMinPeriod</key><integer>4</integer>"),
         {QStringLiteral("/"), 1, 4}},
        {"binary, unsigned numbers",
         binaryPlist({{QStringLiteral("transferNotificationPeriod"), QVariant(qulonglong(18446744073709551615ull))},
                      {QStringLiteral("scanNotificationMinPeriod"), QVariant(7u)}}),
         {QStringLiteral("/"), 1, 7}},
    };

    for (const ConfigurationCase &c : cases) {
        // Adds the case's name to a failure message, which would otherwise show just the shared
        // line.
        SCOPED_TRACE(c.name);
        const QString path = tempPath(QStringLiteral("case.plist"));
        // The cases share one path, so the file of the case before must go, or a case without a
        // file would read it.
        QFile::remove(path);
        if (c.contents)
            writeAt(path, *c.contents);

        // Must exist before the configuration is made, because a message about a bad file would
        // come from the constructor.
        testsupport::CaptureLogSink log;
        const TLConfigurationManager configuration(path);
        EXPECT_EQ(configuration.rootPath(), c.expected.rootPath);
        EXPECT_EQ(configuration.transferNotificationPeriod(), c.expected.period);
        EXPECT_EQ(configuration.scanNotificationMinPeriod(), c.expected.scanPeriod);
        EXPECT_TRUE(log.records().empty()) << "the settings are optional: nothing is logged";
    }
}

// The largest period shows the 64-bit product: 4294967295 * 60 is 257698037700, where 32-bit
// arithmetic would wrap to 4294967236.
TEST_F(TLConfigurationManagerTest, TransferPeriodTicksDoNotOverflow)
{
    const struct {
        const char *value;
        quint64 ticks;
    } cases[] = {{"0", 0}, {"1", 60}, {"4294967295", 257698037700ull}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const QByteArray body = QByteArrayLiteral("<key>transferNotificationPeriod</key><integer>") + c.value
            + QByteArrayLiteral("</integer>");
        const QString path = writeFile(QStringLiteral("ticks.plist"), xmlDictionary(body.constData()));
        EXPECT_EQ(TLConfigurationManager(path).transferNotificationPeriodTicks(), c.ticks);
    }
}

TEST_F(TLConfigurationManagerTest, ReadsTheFileOnlyWhenMade)
{
    const QString path = writeFile(QStringLiteral("once.plist"),
                                   xmlDictionary("<key>rootPath</key><string>/first</string>"
                                                 "<key>transferNotificationPeriod</key><integer>4</integer>"));
    // Made between the two writes, so it must keep /first and 4 although the file holds /second
    // and 8 by the time the getters run.
    TLConfigurationManager configuration(path);
    writeFile(QStringLiteral("once.plist"), xmlDictionary("<key>rootPath</key><string>/second</string>"
                                                          "<key>transferNotificationPeriod</key><integer>8</integer>"));
    EXPECT_EQ(configuration.rootPath(), QStringLiteral("/first"));
    EXPECT_EQ(configuration.transferNotificationPeriod(), 4u);

    // Changes this object's memory alone: a new configuration made from the same path still finds
    // /second.
    configuration.setRootPath(QStringLiteral("/set"));
    EXPECT_EQ(configuration.rootPath(), QStringLiteral("/set"));
    EXPECT_EQ(TLConfigurationManager(path).rootPath(), QStringLiteral("/second")); // never written back
}

// Compares just the two ends of the path, the test's root prefix and the folder with the file
// name, and leaves the folders between them free.
TEST_F(TLConfigurationManagerTest, ConfigFileIsInTheEnginesConfigurationsFolder)
{
    const QString path = TLConfigurationManager::configFilePath();
    EXPECT_TRUE(path.startsWith(tempDir() + QStringLiteral("/root/"))) << qPrintable(path);
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Configurations/TolvanedConfig.plist"))) << qPrintable(path);
}

// The shared instance is made once per process, so its first use is checked in a process of its
// own (the "threadsafe" style runs the test again from the start in a new program), under this
// test's root prefix.
TEST_F(TLConfigurationManagerTest, SharedInstanceReadsTheConfigFileOnceAtFirstUse)
{
    // The style is a flag of the whole test program, so it is saved here and put back at the end
    // for the tests that follow.
    const std::string savedStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, which must exit with 0 and print "read once". The first call
    // reads /shared and 11; the file is then rewritten with 12 and no root path. A second read
    // would show "/" and 12, so keeping /shared, 11 and the transfer default of 1 proves that
    // there was none. std::_Exit skips destructors, which is why the child removes its folder
    // itself.
    EXPECT_EXIT(
        {
            const QString path = TLConfigurationManager::configFilePath();
            writeAt(path, xmlDictionary("<key>rootPath</key><string>/shared</string>"
                                        "<key>scanNotificationMinPeriod</key><integer>11</integer>"));
            TLConfigurationManager &first = TLConfigurationManager::sharedInstance();
            writeAt(path, xmlDictionary("<key>scanNotificationMinPeriod</key><integer>12</integer>"));
            TLConfigurationManager &again = TLConfigurationManager::sharedInstance();
            const bool same = &first == &again && again.rootPath() == QStringLiteral("/shared")
                && again.scanNotificationMinPeriod() == 11u && again.transferNotificationPeriod() == 1u;
            QDir(tempDir()).removeRecursively(); // the fixture's tear-down does not run in this process
            std::fputs(same ? "read once\n" : "settings changed\n", stderr);
            std::_Exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "read once");
    // Reached even when the check above fails, as EXPECT_EXIT does not leave the test.
    GTEST_FLAG_SET(death_test_style, savedStyle);
}

} // namespace
