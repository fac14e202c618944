/*
 * Checks a settings record with a user number and an autodelete flag, first from in-memory
 * dictionaries and then through a property-list file, both coder forms and a copy. A table drives
 * the reading rules, and each row is also written back to show that the output has one fixed shape
 * whatever was read. The file-based test takes its folder from the temporary-directory fixture.
 */
#include "engine/model/plans/TLGlobalSettingsInfo.h"

#include "platform/plist/PropertyList.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The keys are spelled out here, so a changed spelling in the class fails these tests instead of
// silently reading old settings as 0 and false.
const QString kUid = QStringLiteral("Uid");
const QString kAutodelete = QStringLiteral("Autodelete");

TEST(TLGlobalSettingsInfo, DictionaryReadsMissingKeysAsZeroAndNo)
{
    // The largest value, 4294967295, arrives as an unsigned number in one row and as a signed
    // 64-bit one in another; both must give the same uid.
    const quint32 maxUid = std::numeric_limits<quint32>::max();
    const struct {
        const char *what;
        QVariantMap dictionary;
        quint32 uid;
        bool autodelete;
    } table[] = {
        {"empty", {}, 0, false},
        {"no Autodelete", {{kUid, 501u}}, 501, false},
        {"no Uid", {{kAutodelete, true}}, 0, true},
        {"largest uid", {{kUid, maxUid}, {kAutodelete, false}}, maxUid, false},
        // What a property-list file gives back: signed 64-bit integers; a flag stored as a number.
        {"signed kinds", {{kUid, qlonglong(maxUid)}, {kAutodelete, qlonglong(1)}}, maxUid, true},
        {"stray kinds", {{kUid, QStringLiteral("501")}, {kAutodelete, QStringLiteral("YES")}}, 0, false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        const TLGlobalSettingsInfo info = TLGlobalSettingsInfo::globalSettingsInfoWithDictionary(row.dictionary);
        EXPECT_EQ(info.uid(), row.uid);
        EXPECT_EQ(info.autodelete(), row.autodelete);
        // Written back with both keys, an unsigned number and a boolean, whatever was read.
        const QVariantMap written = info.toDictionary(false);
        EXPECT_EQ(written, (QVariantMap{{kUid, row.uid}, {kAutodelete, row.autodelete}}));
        // QVariant compares integers of different kinds by value, so the map comparison above
        // would also pass for a signed number. The kinds are therefore checked on their own.
        EXPECT_EQ(written.value(kUid).typeId(), QMetaType::UInt);
        EXPECT_EQ(written.value(kAutodelete).typeId(), QMetaType::Bool);
    }
}

class TLGlobalSettingsInfoFileTest : public testsupport::TempDirTest {};

TEST_F(TLGlobalSettingsInfoFileTest, RoundTripsThroughAFileAndBothCoders)
{
    TLGlobalSettingsInfo info = TLGlobalSettingsInfo::globalSettingsInfo();
    EXPECT_EQ(info.uid(), 0u);
    EXPECT_FALSE(info.autodelete());
    // 4294967294 does not fit a signed 32-bit integer, so a narrowing step on any of the paths
    // below would show.
    info.setUid(4294967294u);
    info.setAutodelete(true);
    info.setId(QStringLiteral("G"));

    const QString path = tempPath(QStringLiteral("settings.plist"));
    QString error;
    ASSERT_TRUE(platform::plist::writeFile(path, info.toDictionary(false), &error)) << qPrintable(error);
    // Missing keys read as 0 and false, so a failed read would show up in the two checks that
    // follow.
    const TLGlobalSettingsInfo read(platform::plist::readDictionaryFile(path, &error));
    EXPECT_EQ(read.uid(), 4294967294u);
    EXPECT_TRUE(read.autodelete());

    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        auto back = TLCoder::decodeAs<TLGlobalSettingsInfo>(info.coderForm(kind), &error);
        ASSERT_TRUE(back) << qPrintable(error);
        EXPECT_EQ(back->id(), QStringLiteral("G"));
        EXPECT_EQ(back->uid(), 4294967294u);
        EXPECT_TRUE(back->autodelete());
    }
    // The sequential form has no keys. Position alone tells the fields apart, so this order is
    // part of the format.
    EXPECT_EQ(info.coderForm(TLCoder::Kind::Sequential).toList(),
              (QVariantList{QStringLiteral("TLGlobalSettingsInfo"), QStringLiteral("G"), 4294967294u, true}));

    // A keyed form from a peer that left the flag out.
    auto partial = TLCoder::decodeAs<TLGlobalSettingsInfo>(
        QVariantMap{{QStringLiteral("$class"), QStringLiteral("TLGlobalSettingsInfo")}, {kUid, 7u}});
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->uid(), 7u);
    EXPECT_FALSE(partial->autodelete());

    auto copied = TLInfoObject::copyOf(info);
    // A copy takes the settings but not the identifier, whereas the coder forms above carry it.
    EXPECT_TRUE(copied->id().isEmpty());
    EXPECT_EQ(copied->uid(), 4294967294u);
    EXPECT_TRUE(copied->autodelete());
}

} // namespace
