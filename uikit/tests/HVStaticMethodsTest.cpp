/*
 * Tests the kit's static helpers: size texts, localized strings, the drive model table, device
 * node names, system files, font fitting, buttons and the window background. Most run in a fixture
 * that writes a small application bundle into a temporary folder and points the process-wide
 * bundle, language and system version settings at known values, which is why teardown puts some of
 * them back. Tests that depend on system files write their own copies there and pass the paths in.
 * The pure text conversions need none of this and run as plain tests.
 */
#include "uikit/DriveModelTable.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"
#include "uikit/HVStringCategory.h"

#include "KitCanvas.h"

#include "platform/core/ComputerName.h"
#include "platform/core/SystemVersion.h"
#include "platform/fs/SystemRoots.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>

#include <clocale>

using hvui::HVStaticMethods;
using platform::ui::MainBundle;

namespace {

// A bundle folder whose English table answers every kit key with the key itself, and a French
// table with one text of its own.
class BundleTest : public testsupport::TempDirTest {
protected:
    // The base class goes first because writeFile and tempPath depend on its temporary folder. The
    // tables are on disk before the bundle is pointed at them, so a lookup finds them whenever it
    // reads them.
    void SetUp() override
    {
        TempDirTest::SetUp();
        uikit_tests::renderFlipped(1, 1, Qt::white, [](platform::ui::CGContext &) {});
        writeFile(QStringLiteral("app/Info.plist"), plistDict({}));
        // Each key is its own English text, so tests can expect "1.0 GENERIC_UNIT_KB" and do not
        // depend on the wording of a real translation.
        writeFile(QStringLiteral("app/Resources/en.lproj/Localizable.strings"),
                  plistDict({"GENERIC_UNIT_KB", "GENERIC_UNIT_MB", "GENERIC_UNIT_GB", "GENERIC_UNIT_TB",
                             "GENERIC_DEVICE_ROAMCASE_ONDRIX", "SETTINGS_MENUITEM_ENGLISH"}));
        // Holds one key on purpose: any other key asked for in French has to fall back to the
        // English table.
        writeFile(QStringLiteral("app/Resources/fr.lproj/Localizable.strings"),
                  QByteArrayLiteral("<plist version=\"1.0\"><dict><key>GENERIC_UNIT_KB</key><string>Ko</string></dict></plist>"));
        MainBundle::setFolder(tempPath(QStringLiteral("app")));
        MainBundle::setPreferredLanguage(QStringLiteral("en"));
    }
    // Language and system version are static state that would carry over into the next test. The
    // bundle folder is not put back, because SetUp sets it again for each test of this fixture.
    void TearDown() override
    {
        MainBundle::setPreferredLanguage(QStringLiteral("en"));
        platform::core::SystemVersion::setCurrent({});
        TempDirTest::TearDown();
    }

    // Builds a property list in which each key is also its value; an empty list gives an empty
    // dictionary. The keys go in unescaped, so they must not contain markup characters such as &
    // or <.
    static QByteArray plistDict(std::initializer_list<const char *> keys)
    {
        QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
        for (const char *key : keys)
            text += QByteArray("<key>") + key + "</key><string>" + key + "</string>";
        return text + "</dict></plist>";
    }
};

// A byte count with its expected text when units step by 1000 and when they step by 1024.
struct SizeCase {
    std::int64_t count;
    const char *base10;
    const char *base2;
};

TEST_F(BundleTest, SizeTextsAtTheUnitBoundariesInBothBases)
{
    // Below one kilobyte the text is a bare 0 without decimals, and exactly one unit already gives
    // 1.0 KB. The higher units start only past their boundary: 1000000 stays at 1000.0 KB and
    // 1000001 becomes 1.0 MB. In base 2, 1000000 / 1024 = 976.56, shown as 976.6. Terabytes are
    // the largest unit, so 5000000000000000 bytes give 5000.0 and do not move on.
    const SizeCase cases[] = {
        {0, "0 GENERIC_UNIT_KB", "0 GENERIC_UNIT_KB"},
        {999, "0 GENERIC_UNIT_KB", "0 GENERIC_UNIT_KB"},
        {1000, "1.0 GENERIC_UNIT_KB", "0 GENERIC_UNIT_KB"},
        {1023, "1.0 GENERIC_UNIT_KB", "0 GENERIC_UNIT_KB"},
        {1024, "1.0 GENERIC_UNIT_KB", "1.0 GENERIC_UNIT_KB"},
        {3250, "3.2 GENERIC_UNIT_KB", "3.2 GENERIC_UNIT_KB"}, // printf rounds 3.25 to even here
        {1000000, "1000.0 GENERIC_UNIT_KB", "976.6 GENERIC_UNIT_KB"},
        {1000001, "1.0 GENERIC_UNIT_MB", "976.6 GENERIC_UNIT_KB"},
        {1048576, "1.0 GENERIC_UNIT_MB", "1024.0 GENERIC_UNIT_KB"},
        {1048577, "1.0 GENERIC_UNIT_MB", "1.0 GENERIC_UNIT_MB"},
        {1000000001, "1.0 GENERIC_UNIT_GB", "953.7 GENERIC_UNIT_MB"},
        {1000000000001, "1.0 GENERIC_UNIT_TB", "931.3 GENERIC_UNIT_GB"},
        {5000000000000000, "5000.0 GENERIC_UNIT_TB", "4547.5 GENERIC_UNIT_TB"},
    };
    for (const SizeCase &c : cases) {
        EXPECT_EQ(HVStaticMethods::toSizeStringInBase10(c.count), QString::fromLatin1(c.base10)) << c.count;
        EXPECT_EQ(HVStaticMethods::toSizeStringInBase2(c.count), QString::fromLatin1(c.base2)) << c.count;
    }
    EXPECT_EQ(HVStaticMethods::formatNumber("%3.1f", 55.1), QStringLiteral("55.1"));
    // The width of 4 pads with a leading space. 0.25 is exact in binary and so a true tie, which
    // rounds to the even digit, 0.2.
    EXPECT_EQ(HVStaticMethods::formatNumber("%4.1f", 0.25), QStringLiteral(" 0.2"));
}

TEST_F(BundleTest, SizeTextsKeepTheDecimalPointUnderADecimalCommaLocale)
{
    const char *commaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "C.UTF-8"};
    const char *set = nullptr;
    // Copied into a string because the pointer returned by setlocale may be overwritten by the
    // next call to it, and the loop below makes several.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    for (const char *name : commaLocales) {
        // setlocale returns null for a locale that is not installed. C.UTF-8 may well be
        // installed, but it writes a decimal point and so proves nothing; it is treated like a
        // missing one.
        if ((set = std::setlocale(LC_NUMERIC, name)) && std::string(name) != "C.UTF-8")
            break;
        set = nullptr;
    }
    if (!set)
        GTEST_SKIP() << "no decimal-comma locale installed";
    char probe[16];
    // Plain snprintf shows that the comma locale is really in force. Without this check the next
    // expectation could pass simply because the locale had no effect.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_EQ(std::string(probe), "1,5") << "the locale writes commas";
    EXPECT_EQ(HVStaticMethods::toSizeStringInBase10(1500), QStringLiteral("1.5 GENERIC_UNIT_KB"));
    // The locale belongs to the whole process, so later tests would see commas if it stayed. The
    // checks above use EXPECT, which carries on after a failure, so this line is still reached.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

TEST_F(BundleTest, SizesByTheSystemVersionAndTheSplitForm)
{
    // The 10.5 answer keeps base 2 unless base 10 is asked; a current system is base 10 always.
    platform::core::SystemVersion::setCurrent({10, 5, 8});
    // The same helper picks its base from the system version and the flag. Under 10.5, 1000001
    // bytes are 976.6 KB in base 2, and become 1.0 MB only when the flag asks for base 10.
    EXPECT_EQ(HVStaticMethods::humanReadableSizeOfBytes(1048577, false), QStringLiteral("1.0 GENERIC_UNIT_MB"));
    EXPECT_EQ(HVStaticMethods::humanReadableSizeOfBytes(1000001, false), QStringLiteral("976.6 GENERIC_UNIT_KB"));
    EXPECT_EQ(HVStaticMethods::humanReadableSizeOfBytes(1000001, true), QStringLiteral("1.0 GENERIC_UNIT_MB"));
    EXPECT_FALSE(HVStaticMethods::usingTiger());
    platform::core::SystemVersion::setCurrent({10, 4, 11});
    EXPECT_TRUE(HVStaticMethods::usingTiger());
    // An empty version stands for the default system, which reports itself as 10.6.8. There the
    // size comes out in base 10 although the flag is false.
    platform::core::SystemVersion::setCurrent({});
    EXPECT_EQ(HVStaticMethods::operatingSystem(), QStringLiteral("10.6.8"));
    EXPECT_EQ(HVStaticMethods::humanReadableSizeOfBytes(1000001, false), QStringLiteral("1.0 GENERIC_UNIT_MB"));
    EXPECT_FALSE(HVStaticMethods::usingTiger());

    // The split form returns number and unit separately and moves up as soon as a unit is reached:
    // 1000000 is 1.0 MB here, while toSizeStringInBase10 still gives 1000.0 KB.
    EXPECT_EQ(HVStaticMethods::humanReadableByteSize(1000000, true), (QStringList{QStringLiteral("1.0"), QStringLiteral("GENERIC_UNIT_MB")}));
    // The unit is chosen before rounding: 1048575 / 1024 = 1023.999 is still below the next unit,
    // and only then rounds to 1024.0.
    EXPECT_EQ(HVStaticMethods::humanReadableByteSize(1048575, false), (QStringList{QStringLiteral("1024.0"), QStringLiteral("GENERIC_UNIT_KB")}));
    // Counts below one unit keep their fraction in this form, 500 / 1000 = 0.5, where the joined
    // text would show 0.
    EXPECT_EQ(HVStaticMethods::humanReadableByteSize(500, true), (QStringList{QStringLiteral("0.5"), QStringLiteral("GENERIC_UNIT_KB")}));
}

TEST_F(BundleTest, TextsByLanguageWithEnglishBehindAndEmptyWhenMissing)
{
    EXPECT_EQ(MainBundle::localizedString(QStringLiteral("GENERIC_UNIT_KB")), QStringLiteral("GENERIC_UNIT_KB"));
    // A key missing from the English table too gives an empty string, not the key itself. The
    // other tests can therefore take a returned key as proof that the table was read.
    EXPECT_EQ(MainBundle::localizedString(QStringLiteral("NO_SUCH_KEY")), QString());
    // French answers with its own text where it has one and with the English text where it does
    // not. German has no table at all and must give English throughout.
    MainBundle::setPreferredLanguage(QStringLiteral("fr"));
    EXPECT_EQ(MainBundle::localizedString(QStringLiteral("GENERIC_UNIT_KB")), QStringLiteral("Ko"));
    EXPECT_EQ(MainBundle::localizedString(QStringLiteral("GENERIC_UNIT_MB")), QStringLiteral("GENERIC_UNIT_MB"));
    MainBundle::setPreferredLanguage(QStringLiteral("de"));
    EXPECT_EQ(MainBundle::localizedString(QStringLiteral("GENERIC_UNIT_KB")), QStringLiteral("GENERIC_UNIT_KB"));
    // A language name that is not two letters never reaches outside the Resources folder.
    MainBundle::setPreferredLanguage(QStringLiteral("../../x"));
    EXPECT_EQ(MainBundle::localizedString(QStringLiteral("GENERIC_UNIT_KB")), QStringLiteral("GENERIC_UNIT_KB"));
}

TEST_F(BundleTest, LanguageCodes)
{
    // There is one more three-letter code than there are ISO codes: zh leads to CHT, and CHS
    // stands as an extra entry at the end. The labels match the longer list in number.
    EXPECT_EQ(HVStaticMethods::languageCodes().size(), 11);
    EXPECT_EQ(HVStaticMethods::isoLanguageCodes().size(), 10);
    EXPECT_EQ(HVStaticMethods::languageLabels().size(), 11);
    // The last two cases are an unknown code and an empty one; both fall back to ENG.
    const std::pair<const char *, const char *> cases[] = {
        {"en", "ENG"}, {"es", "ESN"}, {"de", "DEU"}, {"ja", "JPN"}, {"pt", "POR"}, {"zh", "CHT"}, {"xx", "ENG"}, {"", "ENG"},
    };
    for (const auto &[iso, code] : cases)
        EXPECT_EQ(HVStaticMethods::threeLetterCodeForLanguageCode(QString::fromLatin1(iso)), QString::fromLatin1(code)) << iso;
    EXPECT_EQ(HVStaticMethods::languageCodes().last(), QStringLiteral("CHS"));
}

TEST_F(BundleTest, ModelTableByKey)
{
    // Seven product codes go in and nine keys come out. The constructor adds DeskvaultOndrix after
    // the third code and RCOndrix at the very end.
    const hvui::DriveModelTable table({QStringLiteral("1A01"), QStringLiteral("1A02"), QStringLiteral("1A03"),
                                       QStringLiteral("1B01"), QStringLiteral("1B02"), QStringLiteral("1B03"),
                                       QStringLiteral("1C01")});
    EXPECT_EQ(table.keys(), (QStringList{QStringLiteral("1A01"), QStringLiteral("1A02"), QStringLiteral("1A03"),
                                         QStringLiteral("DeskvaultOndrix"), QStringLiteral("1B01"), QStringLiteral("1B02"),
                                         QStringLiteral("1B03"), QStringLiteral("1C01"), QStringLiteral("RCOndrix")}));
    // The index is the position in keys() counted from 1, which leaves 0 free for unknown keys. A
    // label length of 0 is a real answer and differs from having none, so the empty optional is
    // mapped to -1. Lookup is case-sensitive: 1A01 is found and 1a01 is not.
    struct ModelCase {
        const char *key;
        unsigned index;
        const char *nameKey;
        int labelCharacters; // -1: none
    } cases[] = {
        {"1A01", 1, "GENERIC_DEVICE_DESKVAULT_CORVA", 0},     {"1A02", 2, "GENERIC_DEVICE_DESKVAULT_ZENTHE", 12},
        {"DeskvaultOndrix", 4, "GENERIC_DEVICE_DESKVAULT_ONDRIX", 0}, {"1B03", 7, "GENERIC_DEVICE_ROAMCASE_LUMARA", 12},
        {"1C01", 8, "GENERIC_DEVICE_ROAMCASE", 0},            {"RCOndrix", 9, "GENERIC_DEVICE_ROAMCASE_ONDRIX", 12},
        {"1a01", 0, "", -1}, {"", 0, "", -1}, {"0A01", 0, "", -1},
    };
    for (const ModelCase &c : cases) {
        const QString key = QString::fromLatin1(c.key);
        EXPECT_EQ(table.productIndex(key), c.index) << c.key;
        EXPECT_EQ(table.productNameKey(key), QString::fromLatin1(c.nameKey)) << c.key;
        EXPECT_EQ(table.availableLabelCharacters(key).value_or(-1), c.labelCharacters) << c.key;
    }
    // The build's table through the toolbox: names are localized, unknown keys answer their defaults.
    EXPECT_EQ(HVStaticMethods::meridelPIDs().size(), 9);
    // Through the static helpers an unknown key still has index 0, but its name reads "unknown
    // device" where the table itself gives an empty name key, and a missing label length is an
    // invalid QVariant instead of an empty optional.
    EXPECT_EQ(HVStaticMethods::productIndexByPID(QString()), 0u);
    EXPECT_EQ(HVStaticMethods::productIndexByPID(QStringLiteral("RCOndrix")), 9u);
    EXPECT_EQ(HVStaticMethods::productNameByPID(QStringLiteral("RCOndrix")), QStringLiteral("GENERIC_DEVICE_ROAMCASE_ONDRIX"));
    EXPECT_EQ(HVStaticMethods::productNameByPID(QStringLiteral("ZZZZ")), QStringLiteral("unknown device"));
    EXPECT_FALSE(HVStaticMethods::availableLabelCharactersByPID(QStringLiteral("ZZZZ")).isValid());
    // Stops before the fourth key, which in the table above is a word and not four hexadecimal
    // digits.
    for (const QString &key : HVStaticMethods::meridelPIDs().mid(0, 3))
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{4}$")).match(key).hasMatch()) << key.toStdString();
}

TEST(HVStringCategoryTest, NodeNamesDecompose)
{
    // A node name, the whole disk it belongs to, and its partition numbers from the outermost
    // inwards.
    struct NodeCase {
        const char *name;
        const char *whole;
        QStringList slices;
    } cases[] = {
        {"/dev/disk2s1", "disk2", {QStringLiteral("1")}},
        {"disk3", "disk3", {}},
        {"disk12s10", "disk12", {QStringLiteral("10")}},
        {"sdb1", "sdb", {QStringLiteral("1")}},
        {"/dev/sdab12", "sdab", {QStringLiteral("12")}},
        {"sdb", "sdb", {}},
        {"nvme0n1p2", "nvme0n1", {QStringLiteral("2")}},
        {"nvme0n1", "nvme0n1", {}},
        {"mmcblk0p1", "mmcblk0", {QStringLiteral("1")}},
        {"sr0", "sr0", {}},
        {"vdb", "vdb", {}},
        // Names with an "s" before the disk number split only after it.
        {"hvsimdisk1s1", "hvsimdisk1", {QStringLiteral("1")}},
        {"/dev/hvsimdisk12", "hvsimdisk12", {}},
        {"disk2s1s3", "disk2", {QStringLiteral("1"), QStringLiteral("3")}},
        {"hvsimcd3", "hvsimcd3", {}},
    };
    for (const NodeCase &c : cases) {
        const QVariantMap decomposed = hvui::HVStringCategory::decomposedBSDNodeName(QString::fromLatin1(c.name));
        EXPECT_EQ(decomposed.value(QStringLiteral("bsdname")).toString(), QString::fromLatin1(c.whole)) << c.name;
        // One entry for the whole disk plus one for each slice. Comparing the size catches surplus
        // entries that the lookups by name would miss.
        EXPECT_EQ(decomposed.size(), c.slices.size() + 1) << c.name;
        // Slices are stored under numbered keys with two digits, counted from 01: disk2s1s3 gives
        // slice01 = 1 and slice02 = 3. The key counts the nesting level and is not the partition
        // number.
        for (qsizetype i = 0; i < c.slices.size(); ++i)
            EXPECT_EQ(decomposed.value(QString::asprintf("slice%02d", int(i + 1))).toString(), c.slices.at(i)) << c.name;
    }
}

TEST(HVStringCategoryTest, PathAndTextConversions)
{
    using namespace hvui::HVStringCategory;
    EXPECT_EQ(pathSuitableForTool(QStringLiteral("/a b/c d")), QStringLiteral("/a\\ b/c\\ d"));
    EXPECT_EQ(pathSuitableForTool(QStringLiteral("/plain")), QStringLiteral("/plain"));
    // A backslash followed by the letter n, two characters in the text, becomes one real line
    // break. The next case shows that a real line break and a lone backslash at the end stay as
    // they are.
    EXPECT_EQ(fixLocalizedString(QStringLiteral("a\\nb")), QStringLiteral("a\nb"));
    EXPECT_EQ(fixLocalizedString(QStringLiteral("a\nb\\")), QStringLiteral("a\nb\\"));
    // The path is cut right after the .app folder. A leading ~ is expanded to the home folder, and
    // a path without an .app folder comes back unchanged.
    EXPECT_EQ(pathToApplication(QStringLiteral("/opt/Kestrove.app/Contents/MacOS/x")), QStringLiteral("/opt/Kestrove.app"));
    EXPECT_EQ(pathToApplication(QStringLiteral("~/Apps/K.app/y")), QDir::homePath() + QStringLiteral("/Apps/K.app"));
    EXPECT_EQ(pathToApplication(QStringLiteral("/opt/plain/x")), QStringLiteral("/opt/plain/x"));
}

TEST_F(BundleTest, SystemNameAndComputerNameFromTheirFiles)
{
    auto write = [this](const QString &name, const QByteArray &text) { writeFile(QStringLiteral("etc/") + name, text); };
    struct {
        QString path() const { return folder; }
        QString folder;
    } dir{tempPath(QStringLiteral("etc"))};
    // PRETTY_NAME is preferred when present. The plain file below lacks it, so the name is put
    // together from NAME and VERSION_ID as "Fedora 40"; it also covers unquoted values and a
    // comment line.
    write(QStringLiteral("os-release"), "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    write(QStringLiteral("os-release-plain"), "NAME=Fedora\n# comment\nVERSION_ID=40\n");
    // The file itself holds backslash-quote pairs inside a quoted value. The reader has to strip
    // the outer quotes and undo the inner escapes to arrive at Ann's "Laptop".
    write(QStringLiteral("machine-info"), "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Ann's \\\"Laptop\\\"\"\n");
    using platform::core::SystemVersion;
    EXPECT_EQ(SystemVersion::displayName(dir.path() + QStringLiteral("/os-release")), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(SystemVersion::displayName(dir.path() + QStringLiteral("/os-release-plain")), QStringLiteral("Fedora 40"));
    EXPECT_EQ(SystemVersion::displayName(dir.path() + QStringLiteral("/none")), QStringLiteral("Linux"));
    EXPECT_EQ(platform::core::ComputerName::current(dir.path() + QStringLiteral("/machine-info")), QStringLiteral("Ann's \"Laptop\""));
    // Without the file the answer comes from the machine running the test, so only its not being
    // empty can be checked.
    EXPECT_FALSE(platform::core::ComputerName::current(dir.path() + QStringLiteral("/none")).isEmpty()) << "the host name";
}

TEST_F(BundleTest, WriteProtectByVolumeNameOnAMountTable)
{
    // Options stand in two places on a mountinfo line: before the dash for the mount and at the
    // end for the file system. The last row is rw for the mount but ro for the file system, and
    // must count as write-protected. A space in a mount point is written as \040.
    writeFile(QStringLiteral("mountinfo"),
              "21 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
              "40 21 8:33 / /media/ann/BACKUP\\040ONE ro,nosuid - vfat /dev/sdc1 ro\n"
              "41 21 8:34 / /media/ann/Second rw,nosuid - ext4 /dev/sdc2 rw\n"
              "42 21 8:35 / /media/ann/mnt3 rw - ext4 /dev/sdc3 ro\n");
    QDir().mkpath(tempPath(QStringLiteral("by-label")));
    // The link gives the device sdc3 the label "Photos Disk", with the space written as \x20. The
    // target does not exist in the temporary folder; only the name it points to matters.
    QFile::link(QStringLiteral("../../sdc3"), tempPath(QStringLiteral("by-label/Photos\\x20Disk")));
    platform::fs::SystemRoots roots;
    roots.mountInfoPath = tempPath(QStringLiteral("mountinfo"));
    roots.labelLinksFolder = tempPath(QStringLiteral("by-label"));
    platform::fs::ScopedSystemRoots scoped(roots);
    // The volume with a label is known by that label alone, so "mnt3", its mount folder, finds
    // nothing and gives false. The unlabelled ones go by the last part of their mount point, and
    // the case must match. Unknown and empty names give false.
    const std::pair<const char *, bool> cases[] = {
        {"BACKUP ONE", true}, {"Second", false}, {"Photos Disk", true}, {"mnt3", false}, {"backup one", false},
        {"", false}, {"Nothing", false},
    };
    for (const auto &[name, locked] : cases)
        EXPECT_EQ(HVStaticMethods::volumeIsSoftwareWriteProtected(QString::fromUtf8(name)), locked) << name;
}

TEST_F(BundleTest, FontFittingShrinksByWholePointsToNineAtTheLeast)
{
    const QString text = QStringLiteral("Backup of the whole drive");
    // The width is measured on the running machine with the same family and size, because font
    // metrics differ between systems and a fixed number would not hold.
    const double wide = QFontMetricsF([] { QFont f(QStringLiteral("Helvetica")); f.setPointSizeF(14); return f; }()).horizontalAdvance(text);
    // The text must be strictly narrower than the field. With one unit to spare it keeps 14
    // points, at exactly its own width it drops to 13, and in a field of 5 it stops at the lower
    // limit of 9.
    EXPECT_EQ(HVStaticMethods::fittingFontSize(text, wide + 1, 14), 14.0f);
    EXPECT_EQ(HVStaticMethods::fittingFontSize(text, wide, 14), 13.0f) << "exactly as wide as the field is one point smaller";
    EXPECT_EQ(HVStaticMethods::fittingFontSize(text, 5, 14), 9.0f);
    // Four fifths of the width should need about 14 × 0.8 = 11.2, so 11 points. Glyph widths do
    // not scale perfectly, so a range is checked and not one value.
    const float between = HVStaticMethods::fittingFontSize(text, wide * 0.8, 14);
    EXPECT_LT(between, 14.0f);
    EXPECT_GE(between, 10.0f);
    QLineEdit field(text);
    field.resize(int(wide * 0.8), 20);
    HVStaticMethods::setFontSizeForTextField(&field, 14);
    // The field width was cut to a whole number, which could tip the result by a point. The
    // expected size is therefore worked out from field.width() and not taken from the value above.
    EXPECT_EQ(field.font().pointSizeF(), double(HVStaticMethods::fittingFontSize(text, field.width(), 14)));
    EXPECT_EQ(field.font().family(), QStringLiteral("Helvetica"));
}

TEST_F(BundleTest, PreparedButtonsCarryTitleAndActionAndScrollButtonsTheirFacing)
{
    // Declared before the button so that it outlives it; the cell refers to this object by
    // pointer.
    QObject target;
    hvui::GradButton button;
    auto old = std::make_unique<hvui::GradientButtonCell>(QStringLiteral("Erase"));
    old->setTarget(&target);
    old->setAction(QByteArrayLiteral("eraseAction"));
    old->setFScheme(1);
    // The button takes over the cell and old is empty from here on. Everything below must go
    // through button.cell().
    button.setCell(std::move(old));
    // Replaces the cell with a new one and carries title, target and action over. The scheme
    // changing from 1 to 2 shows that the old cell was not just kept.
    HVStaticMethods::prepareButton(&button);
    EXPECT_EQ(button.cell()->title(), QStringLiteral("Erase"));
    EXPECT_EQ(button.cell()->target(), &target);
    EXPECT_EQ(button.cell()->action(), QByteArrayLiteral("eraseAction"));
    EXPECT_EQ(button.cell()->fScheme, 2) << "a new text cell";

    hvui::GradButton left, right;
    // The number chooses the direction: 0 scrolls left and 1 scrolls right. It is stored as the
    // facing and also decides the action name.
    HVStaticMethods::prepareEcoScrollButton(&left, 0);
    HVStaticMethods::prepareEcoScrollButton(&right, 1);
    EXPECT_EQ(left.cell()->fScheme, 31);
    EXPECT_EQ(left.cell()->facing, 0);
    EXPECT_EQ(right.cell()->facing, 1);
    EXPECT_EQ(left.cell()->action(), QByteArrayLiteral("doScrollLeftAction"));
    EXPECT_EQ(right.cell()->action(), QByteArrayLiteral("doScrollRightAction"));
    EXPECT_TRUE(right.cell()->title().isEmpty());
    EXPECT_EQ(right.cell()->target(), nullptr) << "the caller sets the target";
}

// The background's layers, by pixel, in a 300 x 200 unflipped frame: the outer ring (scheme 6),
// the inner rings (7, 8), the well (9 to 11) below a 35-point header, and the inactive veil.
TEST_F(BundleTest, BackgroundLayersByPixel)
{
    // The canvas starts as opaque magenta, a colour the background does not use. Pixels the
    // drawing skips stay magenta, and cleared ones turn transparent, so the two can be told apart.
    // The flag says whether the window is active; false adds the veil.
    auto render = [](bool key) {
        return uikit_tests::renderKit(300, 200, QColor(255, 0, 255), platform::ui::CGContext::Orientation::YUp,
                                      [key](platform::ui::CGContext &) { HVStaticMethods::buildUpBackgroundInFrame(QRectF(0, 0, 300, 200), key); });
    };
    const QImage keyImage = render(true);
    const QImage plainImage = render(false);
    // Outside the rounded corner: cleared (transparent).
    EXPECT_EQ(qAlpha(keyImage.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(keyImage.pixel(299, 199)), 0);
    // Inside: opaque everywhere from the ring inward, no magenta left anywhere.
    for (QPoint p : {QPoint(150, 0), QPoint(0, 100), QPoint(150, 1), QPoint(150, 3), QPoint(150, 20), QPoint(150, 150), QPoint(10, 190)}) {
        EXPECT_EQ(qAlpha(keyImage.pixel(p)), 255) << p.x() << "," << p.y();
        EXPECT_NE(QColor(keyImage.pixel(p)), QColor(255, 0, 255)) << p.x() << "," << p.y();
    }
    // The well (below the 35-point header on screen, 9 in from the sides) differs from the header band.
    EXPECT_NE(keyImage.pixel(150, 20), keyImage.pixel(150, 120));
    // The inactive window's veil changes the header band, and the well drawn after it does not.
    EXPECT_NE(keyImage.pixel(150, 20), plainImage.pixel(150, 20));
    EXPECT_EQ(keyImage.pixel(150, 120), plainImage.pixel(150, 120));
}

} // namespace
