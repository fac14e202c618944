/*
 * Tests the filter registry and the stored forms of the filters it builds. everyKind() supplies
 * filters with unusual field values, and the round-trip test sends each through a dictionary and
 * both coder forms, comparing dictionaries because isEqual() looks at identifiers alone. The other
 * tests cover registration and lookup, rebuilt derived state, absent keys, unusable children and
 * equality. They share one registry instance, so a test that registers a class has to remove it
 * again.
 */
#include "engine/model/filters/TLFiltersFactory.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLBundleFilter.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/filters/TLFileCategoryFilter.h"
#include "engine/model/filters/TLFileNameFilter.h"
#include "engine/model/filters/TLFileSizeFilter.h"
#include "engine/model/filters/TLGroupFilter.h"
#include "engine/model/filters/TLHiddenFilter.h"
#include "engine/model/filters/TLHomeDirectoryFilter.h"
#include "engine/model/filters/TLOtherCategoryFilter.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The identifiers as stored in plans and preset files, written out here so that a change to a
// constant shows.
const std::pair<const char *, const char *> kStoredIdentifiers[] = {
    {"TLFileCategoryFilter", "3A3AFB63-1FD5-4F72-BCB6-CF06201F49D4"},
    {"TLGroupFilter", "33B5EF79-CA01-4575-9910-84887664C237"},
    {"TLDirectoryFilter", "DE0ED1B4-22D1-404E-9898-3A77D3B3C0B7"},
    {"TLHomeDirectoryFilter", "DC0AD1C8-E740-4374-8C0F-E3807544E883"},
    {"TLHiddenFilter", "195B33DD-47D4-405E-B8CF-0964F378B1E6"},
    {"TLFileNameFilter", "42E44EED-7942-487C-BD24-052B6F700372"},
    {"TLQuickPickFilter", "893BF777-F4BD-4C19-8BD7-97EEC335EC60"},
    {"TLQualifierFilter", "F94ED714-83B0-444A-9B3A-EDF26CC60994"},
    {"TLFileSizeFilter", "E94C2A78-D7D5-4072-9FD4-A7A400EE6AE8"},
    {"TLiPhotoFilter", "859EED78-0B44-4311-99E6-3D7A493DB5BD"},
    {"TLiPhotoAlbumFilter", "2CFFF087-70C8-4E93-B1C8-001149475136"},
    {"TLiPhotoAllAlbumsFilter", "C962B6FE-2924-45E4-AD65-4C5A39E795D7"},
    {"TLOtherCategoryFilter", "DC0AD1C8-E740-4374-8C0F-E3807544E884"},
    {"TLBundleFilter", "C9AD73E0-6081-4586-83E1-E5E98E224C6B"},
};

// One filter of every registered class, with every field away from its default.
std::vector<std::unique_ptr<TLBackupFilter>> everyKind()
{
    std::vector<std::unique_ptr<TLBackupFilter>> filters;
    // The base class is stored without a class identifier, so the round-trip test has to read this
    // one back by another route than the factory.
    auto base = std::make_unique<TLBackupFilter>();
    filters.push_back(std::move(base));

    auto directory = TLDirectoryFilter::directoryFilterWithDirectory(u"/srv/data"_s);
    directory->setExclusions({u"/srv/data/tmp"_s, u"/srv/data/cache"_s});
    filters.push_back(std::move(directory));

    auto home = std::make_unique<TLHomeDirectoryFilter>();
    home->setRelPath(u"Projects"_s);
    filters.push_back(std::move(home));

    auto other = std::make_unique<TLOtherCategoryFilter>();
    // Adds an entry beside the standard exclusions, so a round trip must keep the extra one and
    // also not append the standard ones a second time.
    other->addRelativePathExclusion(u"/elsewhere"_s);
    filters.push_back(std::move(other));

    filters.push_back(TLFileNameFilter::fileNameFilterWithFileName(u"/etc/hosts"_s));

    auto category = std::make_unique<TLFileCategoryFilter>();
    category->setExtensions(QStringList{u"doc"_s, u"pages"_s});
    // 0xFFFFFFFF is the largest quint32, so a stored form that passed it through a signed 32-bit
    // value could give back a different number.
    category->setFileTypes(QList<quint32>{0x54455854, 0xFFFFFFFF});
    category->setCreatorCode(0x4F50494D);
    category->setIncludeBundles(true);
    filters.push_back(std::move(category));

    filters.push_back(std::make_unique<TLHiddenFilter>());

    auto size = std::make_unique<TLFileSizeFilter>();
    size->setFileSizeAndSizeUnit(u"2.5"_s, u"MB"_s);
    size->setSizeIsLess(true);
    filters.push_back(std::move(size));

    auto bundle = std::make_unique<TLBundleFilter>();
    bundle->setExtensions(QStringList{u"app"_s});
    filters.push_back(std::move(bundle));

    // A group within a group makes writing, reading and copying go down more than one level, and
    // the AND flag is set because OR is the default.
    auto group = TLGroupFilter::groupFilter();
    group->setIsAndFilter(true);
    group->addChild(TLDirectoryFilter::directoryFilterWithDirectory(u"/a"_s));
    auto inner = TLGroupFilter::groupFilter();
    inner->addChild(std::make_unique<TLHiddenFilter>());
    group->addChild(std::move(inner));
    filters.push_back(std::move(group));

    // The index varies the flags: filters 0 to 3 already give inclusion without visible, visible
    // without inclusion, both, and neither. Two flags swapped in a stored form would therefore
    // show.
    for (std::size_t i = 0; i < filters.size(); ++i) {
        TLBackupFilter &f = *filters[i];
        f.setName(u"Filter %1"_s.arg(i));
        f.setLongDescription(u"Long description"_s);
        // The explicit length of 6 is needed because the data holds a zero byte; without it the
        // array would end after the first 4 bytes.
        f.setIconData(QByteArray("\x89PNG\0\1", 6));
        f.setIsInclusion(i % 2 == 0);
        f.setIsEditable(false);
        f.setIsVisible(i % 3 != 0);
        // Moves the filter's own counter off zero, so that the tally of 0 expected after decoding
        // is not simply the value it had before encoding.
        f.fileTallyIncrementNoOfFiles();
    }
    return filters;
}

} // namespace

class TLFiltersFactoryTest : public testsupport::TempDirTest {};

TEST_F(TLFiltersFactoryTest, RegistryListsTheClassesInTheStoredOrderWithTheirIdentifiers)
{
    const auto known = TLFiltersFactory::sharedInstance().knownFilters();
    ASSERT_FALSE(known.empty());
    EXPECT_EQ(known.front().className, u"TLBackupFilter"_s);
    // The base class leads the list and has no identifier, which is why the loop below passes over
    // it instead of looking it up in the table.
    EXPECT_TRUE(known.front().classId.isNull());

    // The classes present follow the table's order; each has its stored identifier.
    qsizetype lastPosition = -1;
    for (const auto &filterClass : known) {
        if (filterClass.className == u"TLBackupFilter"_s)
            continue;
        // Stays -1 when the class name is not in the table, and the ASSERT_GE below then ends the
        // test.
        qsizetype position = -1;
        for (qsizetype i = 0; i < qsizetype(std::size(kStoredIdentifiers)); ++i) {
            if (filterClass.className == QLatin1StringView(kStoredIdentifiers[i].first)) {
                position = i;
                EXPECT_EQ(filterClass.classId, QLatin1StringView(kStoredIdentifiers[i].second));
            }
        }
        ASSERT_GE(position, 0) << filterClass.className.toStdString();
        // Gaps are allowed, repeats are not: TLFileNameFilter at position 5 may be followed by
        // TLFileSizeFilter at 8, but the same class listed twice would fail because 5 is not
        // greater than 5.
        EXPECT_GT(position, lastPosition) << filterClass.className.toStdString();
        lastPosition = position;
    }
    // The loop above accepts a registry that lacks some classes of the table, so the ones that
    // have to be present are named here.
    for (const char *name : {"TLFileCategoryFilter", "TLGroupFilter", "TLDirectoryFilter", "TLHomeDirectoryFilter",
                             "TLHiddenFilter", "TLFileNameFilter", "TLFileSizeFilter", "TLOtherCategoryFilter",
                             "TLBundleFilter"}) {
        const bool registered = std::any_of(known.begin(), known.end(), [&](const auto &c) {
            return c.className == QLatin1StringView(name);
        });
        EXPECT_TRUE(registered) << name;
    }
}

TEST_F(TLFiltersFactoryTest, LookUpIsByExactIdentifier)
{
    TLFiltersFactory &factory = TLFiltersFactory::sharedInstance();
    // This identifier and the next one looked up differ only in their last digit, 3 against 4, so
    // a comparison that stopped short would return the wrong class.
    auto home = factory.instanceForFilterClassId(u"DC0AD1C8-E740-4374-8C0F-E3807544E883"_s);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->className(), u"TLHomeDirectoryFilter"_s);
    auto other = factory.instanceForFilterClassId(u"DC0AD1C8-E740-4374-8C0F-E3807544E884"_s);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->className(), u"TLOtherCategoryFilter"_s);
    EXPECT_EQ(other->isInclusion(), true); // made as a new filter is made

    // Lookup is case-sensitive: the lower-case form of a registered identifier finds nothing,
    // although isEqual() ignores case when it compares instance identifiers.
    EXPECT_FALSE(factory.instanceForFilterClassId(u"dc0ad1c8-e740-4374-8c0f-e3807544e883"_s));
    EXPECT_FALSE(factory.instanceForFilterClassId(QString()));
    // An absent, unknown or non-string class identifier gives a null result and no exception,
    // which lets a caller such as a group skip the entry.
    EXPECT_FALSE(factory.instanceFromDictionary(QVariantMap{{TLBackupFilter_Name, u"no class"_s}}));
    EXPECT_FALSE(factory.instanceFromDictionary(QVariantMap{{TLBackupFilter_ClassId, u"nope"_s}}));
    EXPECT_FALSE(factory.instanceFromDictionary(QVariantMap{{TLBackupFilter_ClassId, 42}}));
    EXPECT_FALSE(factory.classForFilterClassId(u"33b5ef79-ca01-4575-9910-84887664c237"_s));
    EXPECT_EQ(factory.classForFilterClassId(u"33B5EF79-CA01-4575-9910-84887664C237"_s)->className, u"TLGroupFilter"_s);
}

TEST_F(TLFiltersFactoryTest, AClassRegistersItselfOnceAndLeaves)
{
    TLFiltersFactory &factory = TLFiltersFactory::sharedInstance();
    // The makers build a TLHiddenFilter because the registry needs only some filter to hand back;
    // the name and identifier are what this test is about.
    TLFiltersFactory::FilterClass extra{u"TLTestOnlyFilter"_s, u"00000000-0000-0000-0000-000000000001"_s,
                                        [] { return std::make_unique<TLHiddenFilter>(); },
                                        [](const QVariantMap &d) { return std::make_unique<TLHiddenFilter>(d); }};
    ASSERT_TRUE(factory.registerFilterClass(extra));
    // The same name and identifier a second time are refused, and the first registration stays in
    // force.
    EXPECT_FALSE(factory.registerFilterClass(extra));
    // Another name with an identifier already taken is refused.
    extra.className = u"TLAnotherFilter"_s;
    extra.classId = QString(kTLGroupFilterClassId);
    EXPECT_FALSE(factory.registerFilterClass(extra));
    // A late registration goes to the end of the list, and the refused TLAnotherFilter has left no
    // entry behind it.
    EXPECT_EQ(factory.knownFilters().back().className, u"TLTestOnlyFilter"_s);
    EXPECT_TRUE(factory.instanceForFilterClassId(u"00000000-0000-0000-0000-000000000001"_s));
    // The registry outlives this test, so the extra class must go or it would fail the table check
    // in the registry test. The checks since the registration are EXPECTs, so a failed one still
    // lets this line run.
    factory.unregisterFilterClass(u"TLTestOnlyFilter"_s);
    EXPECT_FALSE(factory.instanceForFilterClassId(u"00000000-0000-0000-0000-000000000001"_s));
}

TEST_F(TLFiltersFactoryTest, EveryClassRoundTripsThroughItsDictionaryAndBothCoderForms)
{
    for (const auto &filter : everyKind()) {
        const QString what = filter->className();
        // Serves as the reference for the dictionary reading, both coder forms and the copy.
        const QVariantMap dictionary = filter->toDictionary(false);
        EXPECT_EQ(dictionary.contains(TLBackupFilter_ClassId), what != u"TLBackupFilter"_s) << what.toStdString();

        // The factory picks a class by its identifier, and the base filter's dictionary has none,
        // so that one is built by the base class's own function.
        std::unique_ptr<TLBackupFilter> read = what == u"TLBackupFilter"_s
                                                   ? TLBackupFilter::backupFilterWithDictionary(dictionary)
                                                   : TLFiltersFactory::sharedInstance().instanceFromDictionary(dictionary);
        ASSERT_TRUE(read) << what.toStdString();
        EXPECT_EQ(read->className(), what);
        EXPECT_EQ(read->toDictionary(false), dictionary) << what.toStdString();
        // Shows only that the instance identifier survived; a lost field is caught by the
        // dictionary comparison above.
        EXPECT_TRUE(read->isEqual(*filter));

        // The keyed form finds fields by name and the sequential one by position, so a reader that
        // takes fields in another order than the writer may fail in the second form alone.
        for (const auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
            QString error;
            auto decoded = TLCoder::decodeAs<TLBackupFilter>(TLCoder::encode(*filter, kind), &error);
            ASSERT_TRUE(decoded) << what.toStdString() << " " << error.toStdString();
            EXPECT_EQ(decoded->className(), what);
            EXPECT_EQ(decoded->toDictionary(false), dictionary) << what.toStdString();
            // Tallies are running counts and not part of the stored filter, so a decoded one
            // starts from zero.
            EXPECT_EQ(decoded->fileTallyNoOfFiles(), 0) << what.toStdString();
        }
        // The copy is a value of its own.
        auto copy = filter->copy();
        // Dictionaries are compared because they carry the fields, whereas isEqual() would accept
        // a copy that kept only its identifier.
        EXPECT_EQ(copy->toDictionary(false), dictionary);
        EXPECT_EQ(copy->description(), filter->description());
    }
}

TEST_F(TLFiltersFactoryTest, DerivedStateIsRebuiltAfterReading)
{
    TLFileSizeFilter size;
    size.setFileSizeAndSizeUnit(u"4"_s, u"KB"_s);
    auto decoded = TLCoder::decodeAs<TLFileSizeFilter>(TLCoder::encode(size, TLCoder::Kind::Sequential));
    ASSERT_TRUE(decoded);
    // The size in bytes is worked out from the stored text and unit: 4 KB is 4 × 1024 = 4096.
    EXPECT_EQ(decoded->sizeInBytes(), 4096.0);

    TLHomeDirectoryFilter home;
    // A directory set by hand shows that reading keeps the stored one and falls back to the
    // current user's home folder only when none is stored.
    home.setDirectory(u"/home/z"_s);
    home.setRelPath(u"Music"_s);
    auto decodedHome = TLCoder::decodeAs<TLHomeDirectoryFilter>(TLCoder::encode(home, TLCoder::Kind::Keyed));
    ASSERT_TRUE(decodedHome);
    // Only the two parts are stored, so this path proves that the decoding constructor joined them
    // again.
    EXPECT_EQ(decodedHome->fullPath(), u"/home/z/Music"_s);

    TLFileCategoryFilter category;
    category.setExtensions(QStringList{u"txt"_s});
    auto read = TLFiltersFactory::sharedInstance().instanceFromDictionary(category.toDictionary(false));
    TLBackupFilterItem file;
    file.setParent(u"/x"_s);
    file.setName(u"a.txt"_s);
    // Asks for an answer instead of reading a field back: "a.txt" gets 1 only if the filter that
    // was read can match by its extension list.
    EXPECT_EQ(read->acceptsItem(file), 1);
}

TEST_F(TLFiltersFactoryTest, MissingKeysReadAsAbsentOrNo)
{
    // Holds nothing but the class identifier, enough for the factory to choose a class, so each
    // value checked below comes from an absent key.
    const QVariantMap bare{{TLBackupFilter_ClassId, QString(kTLDirectoryFilterClassId)}};
    auto filter = TLFiltersFactory::sharedInstance().instanceFromDictionary(bare);
    ASSERT_TRUE(filter);
    // An absent flag reads as false, the opposite of what a new filter starts with, so a stored
    // form has to write its flags out.
    EXPECT_FALSE(filter->isActive());
    EXPECT_FALSE(filter->isInclusion());
    EXPECT_FALSE(filter->isEditable());
    EXPECT_FALSE(filter->isVisible());
    // Reading does not make up an identifier; only a new filter gets one.
    EXPECT_TRUE(filter->instanceId().isNull());
    EXPECT_TRUE(filter->name().isNull());
    // Writing treats the two sorts of absent value differently: a null string leaves its key out,
    // while a flag is written as an explicit false.
    const QVariantMap written = filter->toDictionary(false);
    EXPECT_FALSE(written.contains(TLBackupFilter_InstanceId));
    EXPECT_FALSE(written.contains(TLBackupFilter_Name));
    EXPECT_EQ(written.value(TLBackupFilter_IsActive), QVariant(false));

    // A fresh filter: a GUID, all four flags on.
    TLHiddenFilter fresh;
    // 36 characters are 32 hexadecimal digits and 4 hyphens, so the identifier has no braces
    // around it.
    EXPECT_EQ(fresh.instanceId().size(), 36);
    EXPECT_TRUE(fresh.isActive() && fresh.isInclusion() && fresh.isEditable() && fresh.isVisible());

    // A file-name filter must have its file.
    const QVariantMap noFile{{TLBackupFilter_ClassId, QString(kTLFileNameFilterClassId)}};
    // A known class that rejects its dictionary throws through the factory, unlike an unknown
    // class, which gives null.
    EXPECT_THROW(TLFiltersFactory::sharedInstance().instanceFromDictionary(noFile), TLException);
}

TEST_F(TLFiltersFactoryTest, AGroupSkipsChildrenItCannotBuild)
{
    TLGroupFilter group;
    group.addChild(std::make_unique<TLHiddenFilter>());
    QVariantMap dictionary = group.toDictionary(false);
    // This is a copy of the list, so the changed version has to be inserted into the dictionary
    // again before it is read.
    QVariantList children = dictionary.value(TLBackupFilter_Children).toList();
    // One bad entry goes before the good child and one after it, so the group has to carry on past
    // the first and also cope with a value that is no dictionary.
    children.prepend(QVariantMap{{TLBackupFilter_ClassId, u"00000000-0000-0000-0000-00000000FFFF"_s}});
    children.append(u"not a dictionary"_s);
    dictionary.insert(TLBackupFilter_Children, children);

    TLGroupFilter read(dictionary);
    // Ends the test if the count is wrong, because front() on an empty vector is undefined.
    ASSERT_EQ(read.children().size(), 1u);
    EXPECT_EQ(read.children().front()->className(), u"TLHiddenFilter"_s);
    // The parent must be the group that did the reading, not the one the dictionary was written
    // from.
    EXPECT_EQ(read.children().front()->parent(), &read);
}

TEST_F(TLFiltersFactoryTest, EqualityGoesByIdentifierIgnoringCase)
{
    // The two filters are of different classes on purpose: a shared identifier makes them equal
    // whatever their class.
    TLHiddenFilter a;
    TLDirectoryFilter b;
    b.setInstanceId(a.instanceId().toLower());
    EXPECT_TRUE(a.isEqual(b));
    // Asked both ways round, since each call runs on a different object and the relation has to be
    // symmetric.
    EXPECT_TRUE(b.isEqual(a));
    b.setInstanceId(u"00000000-0000-0000-0000-000000000000"_s);
    EXPECT_FALSE(a.isEqual(b));

    // Without identifiers a filter equals only itself.
    a.setInstanceId(QString());
    // Two null strings compare equal, so a plain comparison of identifiers would make these two
    // unrelated filters the same.
    b.setInstanceId(QString());
    EXPECT_FALSE(a.isEqual(b));
    EXPECT_TRUE(a.isEqual(a));
}
