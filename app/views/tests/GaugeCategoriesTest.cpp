/*
 * Pins the gauge category names in order, the string key and English text for a name, and the log
 * line for a name that is no category. RecordingChannel is attached to the process-wide logger for
 * part of one test, so names are judged by what was logged as well as by what was returned. The
 * English texts need the application bundle to be selected first.
 */
#include "app/views/GaugeCategories.h"

#include "ViewsTestBundle.h"

#include "logkit/FRLogger.h"

#include <gtest/gtest.h>

#include <memory>

using hvapp::GaugeCategories;

namespace {

class RecordingChannel : public ferrow::FRLoggerChannel {
public:
    void logMessage(const QString &message, const QString &, std::uint32_t, const ferrow::LogOrigin &, const QString &,
                    std::int32_t) override
    {
        messages.append(message);
    }
    QStringList messages;
};

} // namespace

TEST(GaugeCategoriesTest, TheSevenNamesInOrderWithTheSystemCategoryLast)
{
    EXPECT_EQ(GaugeCategories::internalNames(),
              (QStringList{QStringLiteral("Documents"), QStringLiteral("Mail"), QStringLiteral("Movies"),
                           QStringLiteral("Music"), QStringLiteral("Pictures"), QStringLiteral("Other"),
                           QStringLiteral("System")}));
    EXPECT_EQ(GaugeCategories::internalNames().size(), GaugeCategories::kCount);
    EXPECT_EQ(GaugeCategories::internalNames().at(GaugeCategories::kSystemIndex), QStringLiteral("System"));
}

// Keys by name, the English texts of this build's table, and the logged line of a name that is no
// category (an empty name and a near miss in case are no categories either).
TEST(GaugeCategoriesTest, DisplayNamesByKeyAndInvalidNamesLogged)
{
    views_tests::useApplicationBundle();
    // Email shares Mail's key, and Additional Files has a key although it is not one of the seven
    // internal names.
    const struct {
        const char *name;
        const char *key;
        const char *english;
    } table[] = {
        {"Documents", "BACKUP_CATEGORY_DOCUMENTS", "Documents"},
        {"Mail", "BACKUP_CATEGORY_MAIL", "Mail"},
        {"Email", "BACKUP_CATEGORY_MAIL", "Mail"},
        {"Movies", "BACKUP_CATEGORY_MOVIES", "Movies"},
        {"Music", "BACKUP_CATEGORY_MUSIC", "Music"},
        {"Pictures", "BACKUP_CATEGORY_PICTURES", "Pictures"},
        {"Other", "BACKUP_CATEGORY_OTHER", "Other"},
        {"System", "BACKUP_CATEGORY_SYSTEM", "System"},
        {"Additional Files", "BACKUP_CATEGORY_VERSIONS", "Versions"},
    };
    // The test keeps its own shared pointer, so the messages can still be read after the channel
    // is removed from the logger.
    auto channel = std::make_shared<RecordingChannel>();
    ferrow::FRLogger::instance().addChannel(channel);
    for (const auto &row : table) {
        EXPECT_EQ(GaugeCategories::displayKey(QString::fromLatin1(row.name)), QString::fromLatin1(row.key));
        EXPECT_EQ(GaugeCategories::localizedName(QString::fromLatin1(row.name)), QString::fromLatin1(row.english));
    }
    EXPECT_TRUE(channel->messages.isEmpty());
    // Two lookups for each of three bad names, yet three lines are expected below: a pair of
    // lookups must add one line, not two.
    for (const char *name : {"Photos", "mail", ""}) {
        EXPECT_EQ(GaugeCategories::displayKey(QString::fromLatin1(name)), QStringLiteral("GENERIC_ERROR_INVALIDCATEGORY"));
        EXPECT_EQ(GaugeCategories::localizedName(QString::fromLatin1(name)), QStringLiteral("Invalid category"));
    }
    // Removed before the ASSERT, which leaves the test on failure and would otherwise keep the
    // channel attached for later tests.
    ferrow::FRLogger::instance().removeChannel(channel);
    ASSERT_EQ(channel->messages.size(), 3);
    EXPECT_EQ(channel->messages.at(0), QStringLiteral("localizedDefaultCategoryNameByInternalName:Invalid Category[Photos]"));
    EXPECT_EQ(channel->messages.at(2), QStringLiteral("localizedDefaultCategoryNameByInternalName:Invalid Category[]"));
}
