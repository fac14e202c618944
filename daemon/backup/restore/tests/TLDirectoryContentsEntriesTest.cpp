/*
 * Checks how catalogue items become the key-value maps of a folder listing or a search hit.
 * Hand-made file and folder items go through the entry builders, without a filter and then with
 * one that includes a single path, and the resulting maps are compared by key. The cases cover
 * both the values written and the keys left out when an item has nothing to put there.
 */
#include "daemon/backup/restore/TLDirectoryContentsEntries.h"

#include "engine/model/filters/TLFileNameFilter.h"
#include "engine/model/plans/TLDirectoryContentsKeys.h"
#include "platform/core/Identifiers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The size is fixed, so that a test can expect 1234 for whichever file it looks at. modified
// counts seconds since the reference date, with 0 standing for no date; an empty original name
// makes the entry leave that key out.
TLFileItem entriesFile(const QString &name, bool deleted, bool versions, double modified, const QString &original = {})
{
    TLFileItem file;
    file.setName(name);
    file.setIsDeleted(deleted);
    file.setHasMultipleVersions(versions);
    file.setLastModifiedDate(modified);
    file.setSize(1234);
    file.setOriginalName(original);
    return file;
}

} // namespace

TEST(TLDirectoryContentsEntriesTest, PropertiesAndTheKeysThatAreLeftOut)
{
    const std::vector<TLFileItem> files = {entriesFile(u"a"_s, false, false, 100), entriesFile(u"b"_s, false, true, 0),
                                           entriesFile(u"c"_s, true, false, 100, u"c:orig"_s), entriesFile(u"d"_s, true, true, 100)};
    const QList<QVariantMap> entries = TLDirectoryContentsEntries::fileEntries(files, u"/data"_s, nullptr);
    ASSERT_EQ(entries.size(), 4);
    const QString properties(TLDirectoryContentsFSItemPropertiesKey);
    // The value is a sum of bits: 4 for a file, 2 for deleted, 1 for several versions. So b,
    // present with versions, gives 4 + 1 = 5, and d, deleted with versions, gives 4 + 2 + 1 = 7.
    EXPECT_EQ(entries.at(0).value(properties), QVariant(qint32(4)));
    EXPECT_EQ(entries.at(1).value(properties), QVariant(qint32(5)));
    EXPECT_EQ(entries.at(2).value(properties), QVariant(qint32(6)));
    EXPECT_EQ(entries.at(3).value(properties), QVariant(qint32(7)));
    EXPECT_EQ(entries.at(0).value(QString(TLDirectoryContentsFSItemLastModifiedDateKey)),
              QVariant(platform::dateFromSecondsSinceReferenceDate(100)));
    EXPECT_FALSE(entries.at(1).contains(QString(TLDirectoryContentsFSItemLastModifiedDateKey))) << "a time of 0 is no date";
    EXPECT_FALSE(entries.at(0).contains(QString(TLDirectoryContentsFSItemOriginalNameKey)));
    EXPECT_EQ(entries.at(2).value(QString(TLDirectoryContentsFSItemOriginalNameKey)), QVariant(u"c:orig"_s));
    EXPECT_EQ(entries.at(1).value(QString(TLDirectoryContentsFSItemSizeKey)), QVariant(qulonglong(1234)));
    EXPECT_EQ(entries.at(1).size(), 3) << "Name, Properties, Size and nothing for the missing date";

    TLDirectoryItem live;
    live.setName(u"sub"_s);
    TLDirectoryItem gone;
    gone.setName(u"old"_s);
    gone.setIsDeleted(true);
    const QList<QVariantMap> folders = TLDirectoryContentsEntries::directoryEntries({live, gone}, u"/data"_s, nullptr);
    ASSERT_EQ(folders.size(), 2);
    // Comparing the whole map also proves that a present folder gets no further key, such as a
    // size or a date. Its properties are 0, as the file bit is missing; the deleted folder below
    // has just the 2.
    EXPECT_EQ(folders.at(0), (QVariantMap{{u"Name"_s, u"sub"_s}, {u"Properties"_s, qint32(0)}}));
    EXPECT_EQ(folders.at(1).value(properties), QVariant(qint32(2)));
}

TEST(TLDirectoryContentsEntriesTest, AFileNeedsTheFiltersYesNoOpinionDropsIt)
{
    // The filter names a full path while the items hold bare names, so a match needs the folder
    // argument joined to the name: "/data" and "a".
    TLFileNameFilter only(u"/data/a"_s);
    only.setIsInclusion(true);
    const std::vector<TLFileItem> files = {entriesFile(u"a"_s, false, false, 1), entriesFile(u"b"_s, false, false, 1)};
    const QList<QVariantMap> entries = TLDirectoryContentsEntries::fileEntries(files, u"/data"_s, &only);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().value(u"Name"_s), QVariant(u"a"_s));

    // A search entry takes no filter, so b, dropped from the listing above, still gives one. Its
    // path is the containing folder, "/data" and not "/data/b"; with an empty folder the key is
    // left out.
    const QVariantMap hit = TLDirectoryContentsEntries::searchEntry(files.at(1), u"/data"_s);
    EXPECT_EQ(hit.value(QString(TLDirectoryContentsFSItemPathKey)), QVariant(u"/data"_s));
    EXPECT_FALSE(TLDirectoryContentsEntries::searchEntry(files.at(1), QString()).contains(QString(TLDirectoryContentsFSItemPathKey)));
}
