/*
 * Checks the texts a gauge produces: byte counts as size strings, the number base picked from the
 * system version, the two volume labels and the multi-line description. The tests call the static
 * formatters directly or set values on a GaugeView and read its text back. Each test sets up the
 * application bundle first and pins ICU's default locale, because the expected strings contain
 * separators that depend on it. The locale and the system version are process-wide, so their order
 * within a test matters.
 */
#include "app/views/gauges/GaugeView.h"

#include "GaugesTestSupport.h"

#include "platform/core/SystemVersion.h"

#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include <string>
#include <sys/statvfs.h>

using hvapp::GaugeView;
using platform::ui::CGRect;

namespace {

// Runs with ICU's default locale set to `locale`, the earlier one restored after.
class LocaleScope {
public:
    // The earlier name is copied in the initialiser list, before the body changes the default.
    // uloc_getDefault returns a pointer to storage that ICU owns, so the name is kept as a string
    // of our own.
    explicit LocaleScope(const char *locale) : _previous(uloc_getDefault())
    {
        // ICU functions return at once when the status passed in already holds a failure, so it
        // has to start as U_ZERO_ERROR.
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(locale, &status);
    }
    ~LocaleScope()
    {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(_previous.c_str(), &status);
    }

private:
    std::string _previous;
};

} // namespace

// The gauge's own size texts at the unit boundaries, in an English and a German locale: grouping,
// at most one fraction digit (none for a whole number), rounding half to even.
TEST(GaugeTextsTest, SizeTextsAtTheUnitBoundariesInTwoLocales)
{
    views_tests::useApplicationBundle();
    // The rows sit on both sides of each switch of unit. Exactly 1000 of a unit still stays in it:
    // 1000000 is 1,000 KB, and one byte more gives 1 MB. Base 2 does the same at 1024. Half to
    // even shows in the pair 1.25 to 1.2 and 1.75 to 1.8. TB is the last unit, so 1234567000000000
    // becomes 1,234.6 TB and goes no higher.
    const struct {
        std::int64_t bytes;
        bool base10;
        const char *english;
        const char *german;
    } table[] = {
        {0, true, "0 KB", "0 KB"},
        {999, true, "0 KB", "0 KB"},
        {1000, true, "1 KB", "1 KB"},
        {1500, true, "1.5 KB", "1,5 KB"},
        {1000000, true, "1,000 KB", "1.000 KB"},
        {1000001, true, "1 MB", "1 MB"},
        {1250000, true, "1.2 MB", "1,2 MB"},
        {1750000, true, "1.8 MB", "1,8 MB"},
        {1000000000, true, "1,000 MB", "1.000 MB"},
        {2500000000, true, "2.5 GB", "2,5 GB"},
        {1000000000000, true, "1,000 GB", "1.000 GB"},
        {1234567000000000, true, "1,234.6 TB", "1.234,6 TB"},
        {1023, false, "0 KB", "0 KB"},
        {1024, false, "1 KB", "1 KB"},
        {1048576, false, "1,024 KB", "1.024 KB"},
        {1048577, false, "1 MB", "1 MB"},
        {1073741824LL * 3 / 2, false, "1.5 GB", "1,5 GB"},
    };
    for (const char *locale : {"en_US", "de_DE"}) {
        // The scope lives for one pass of the loop, so the former locale is back before the next
        // one is set.
        LocaleScope scope(locale);
        // Compared as a std::string, since == on two char pointers would compare addresses.
        const bool german = std::string(locale) == "de_DE";
        for (const auto &row : table) {
            const QString text = row.base10 ? GaugeView::toSizeStringInBase10(row.bytes)
                                            : GaugeView::toSizeStringInBase2(row.bytes);
            EXPECT_EQ(text, QString::fromUtf8(german ? row.german : row.english)) << locale << " " << row.bytes;
        }
    }
}

// Base 10 on a current system or when asked; base 2 only on 10.5 and older, unless asked. A count
// above the signed range is shown as the largest, never as a negative number.
TEST(GaugeTextsTest, BaseBySystemVersionAndTheLargestCounts)
{
    views_tests::useApplicationBundle();
    LocaleScope scope("en_US");
    // This runs before the test sets any version, so it depends on the default being newer than
    // 10.5. 1048576 is 1.048576 million, which rounds to 1.0 and drops the zero digit.
    EXPECT_EQ(GaugeView::humanReadableSizeOfBytes(1048576, false), QStringLiteral("1 MB"));
    // 1048576 is 1024 × 1024, which base 2 still writes as 1,024 KB, so this one count tells the
    // two bases apart.
    platform::core::SystemVersion::setCurrent({10, 5, 8});
    EXPECT_EQ(GaugeView::humanReadableSizeOfBytes(1048576, false), QStringLiteral("1,024 KB"));
    EXPECT_EQ(GaugeView::humanReadableSizeOfBytes(1048576, true), QStringLiteral("1 MB"));
    // Moves back to a base 10 system before the last check. UINT64_MAX taken as a signed number
    // would be -1; held at the signed maximum, 9223372036854775807, it is 9,223,372 TB.
    platform::core::SystemVersion::setCurrent({10, 6, 8});
    EXPECT_EQ(GaugeView::humanReadableSizeOfBytes(UINT64_MAX, false), QStringLiteral("9,223,372 TB"));
}

// The labels read the volume's sizes by statvfs when the path is set and at each layout; a path
// without a file system shows the zero text in both formats.
TEST(GaugeTextsTest, LabelsFromTheVolumeOfThePath)
{
    views_tests::useApplicationBundle();
    LocaleScope scope("en_US");
    GaugeView gauge(CGRect(0, 0, 112, 400));
    EXPECT_EQ(gauge.topLabelText(), QStringLiteral("0 KB Total"));
    // statvfs fails for a path that does not exist, which is the case the zero text stands for.
    gauge.setVolumePath(QStringLiteral("/nonexistent-kestrove-volume"));
    EXPECT_EQ(gauge.bottomLabelText(), QStringLiteral("0 KB Free"));

    gauge.setVolumePath(QStringLiteral("/"));
    struct statvfs info {};
    ASSERT_EQ(::statvfs("/", &info), 0);
    // f_blocks counts units of f_frsize, not of f_bsize, so the total has to be multiplied by the
    // former.
    EXPECT_EQ(gauge.volumeTotalBytes(), std::uint64_t(info.f_blocks) * info.f_frsize);
    EXPECT_EQ(gauge.topLabelText(),
              GaugeView::toSizeStringInBase10(std::int64_t(info.f_blocks * info.f_frsize)) + QStringLiteral(" Total"));
    // Free space can change between two statvfs calls, so only its being above zero and the
    // label's ending are checked, not an exact figure.
    EXPECT_GT(gauge.volumeFreeBytes(), 0u);
    EXPECT_TRUE(gauge.bottomLabelText().endsWith(QStringLiteral(" Free")));
}

// One gauge serves every row; only type and location change, so the volume, NTFS and byte lines
// must stay the same throughout.
TEST(GaugeTextsTest, DescriptionNamesSideLocationMarksBlocksAndTables)
{
    views_tests::useApplicationBundle();
    LocaleScope scope("en_US");
    GaugeView gauge(CGRect(0, 0, 112, 400));
    gauge.setVolumePath(QStringLiteral("/media/Roamcase"));
    gauge.gaugeElement()[0]->elementStore()->setPendingBytes(1500);
    gauge.setIsNTFS(true);
    // The strings are matched to the character, including the padding and the space after
    // "Source". Type and location are looked up separately: location 2 reads unknown while type 0
    // is still named.
    const struct {
        int type;
        int location;
        const char *typeLine;
        const char *locationLine;
    } table[] = {
        {0, 0, "                 type: Source \n", "             location: Home Tab\n"},
        {1, 1, "                 type: Destination\n", "             location: Backup Tab - Not Advanced\n"},
        {1, 18, "                 type: Destination\n", "             location: Backup Tab - Advanced\n"},
        {0, 22, "                 type: Source \n", "             location: On-board Backup - Not Advanced\n"},
        {0, 23, "                 type: Source \n", "             location: On-board Backup - Advanced\n"},
        {0, 26, "                 type: Source \n", "             location: On-board OB01 - Inventory Screen\n"},
        {0, 27, "                 type: Source \n", "             location: On-board OB01 - Ready to Backup Simple\n"},
        {0, 28, "                 type: Source \n", "             location: On-board OB01 - Backup Complete Screen\n"},
        {2, -99, "                 type: unknown\n", "             location: unknown\n"},
        {0, 2, "                 type: Source \n", "             location: unknown\n"},
    };
    for (const auto &row : table) {
        gauge.setType(row.type);
        gauge.setUILocationID(row.location);
        const QString text = gauge.description();
        EXPECT_TRUE(text.startsWith(QStringLiteral("\n--> GaugeView address: 0x"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\n               volume: '/media/Roamcase'\n")));
        EXPECT_TRUE(text.contains(QString::fromLatin1(row.typeLine))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromLatin1(row.locationLine))) << text.toStdString();
        // One unbroken match also fixes the order: lock state, NTFS state, a blank line, then
        // Documents directly followed by Mail. The 1.5 KB is the 1500 pending bytes set above.
        EXPECT_TRUE(text.contains(QStringLiteral("\nis not locked\nis NTFS\n\nDocuments pend 1.5 KB store 0 KB tally 0 KB\nMail pend")));
        EXPECT_TRUE(text.contains(QStringLiteral("System pend 0 KB store 0 KB tally 0 KB\n\nElement stack ht: 0.000000\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("\nbackupStateDict: {\n")));
        // -1 and -99 are the values the state tables start with, as no state is set here. The
        // selected check also requires Documents to be the first entry.
        EXPECT_TRUE(text.contains(QStringLiteral("    Documents = -1;\n"))) << "backup state";
        EXPECT_TRUE(text.contains(QStringLiteral("\nselectedStateDict: {\n    Documents = -99;\n")));
    }
}
