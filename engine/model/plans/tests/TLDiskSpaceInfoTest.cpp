/*
 * Checks a record of three unsigned 64-bit disk sizes through its dictionary, a binary property
 * list, both coder forms and a copy. The dictionary names its keys, while the coder forms identify
 * the numbers only by their order: total, free, used. Absent or unusable input gives zero in each
 * case tested.
 */
#include "engine/model/plans/TLDiskSpaceInfo.h"

#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(TLDiskSpaceInfo, DictionaryRoundTripsAndMissingKeys)
{
    const quint64 max = std::numeric_limits<quint64>::max();
    // Each row lists a dictionary and the numbers expected from it. The numbers are independent:
    // with a total of 5000000000 and 7 free, a missing used value reads 0 and is not worked out
    // from the other two. The string "12" is ignored as well, not parsed.
    const struct {
        const char *what;
        QVariantMap dictionary;
        quint64 total, free, used;
    } table[] = {
        {"empty", {}, 0, 0, 0},
        {"no used space", {{QStringLiteral("totalDiskSpace"), qulonglong(5000000000ull)}, {QStringLiteral("freeDiskSpace"), 7u}},
         5000000000ull, 7, 0},
        {"past INT64_MAX", {{QStringLiteral("totalDiskSpace"), qulonglong(max)},
                            {QStringLiteral("freeDiskSpace"), qulonglong(0x8000000000000000ull)},
                            {QStringLiteral("usedDiskSpace"), qulonglong(0x7FFFFFFFFFFFFFFFull)}},
         max, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull},
        // What a property-list file hands back: signed integers, and a string that is no number.
        {"signed and stray", {{QStringLiteral("totalDiskSpace"), qlonglong(4294967296ll)},
                              {QStringLiteral("usedDiskSpace"), QStringLiteral("12")}},
         4294967296ull, 0, 0},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        const TLDiskSpaceInfo info = TLDiskSpaceInfo::diskSpaceInfoWithDictionary(row.dictionary);
        EXPECT_EQ(info.totalDiskSpace(), row.total);
        EXPECT_EQ(info.freeDiskSpace(), row.free);
        EXPECT_EQ(info.usedDiskSpace(), row.used);

        // Written back, all three keys as unsigned 64-bit numbers, whatever was read.
        const QVariantMap d = info.toDictionary(false);
        EXPECT_EQ(d, (QVariantMap{{QStringLiteral("totalDiskSpace"), qulonglong(row.total)},
                                  {QStringLiteral("freeDiskSpace"), qulonglong(row.free)},
                                  {QStringLiteral("usedDiskSpace"), qulonglong(row.used)}}));
        // Sizes are not secret, so the masked form is the same.
        EXPECT_EQ(info.toDictionary(true), d);

        QString error;
        const QVariantMap read = platform::plist::readDictionary(platform::plist::write(d, platform::plist::Format::Binary, &error), &error);
        // Insisting on three entries catches a failed write or read here, before it could pass as
        // a row of zeros below.
        ASSERT_EQ(read.size(), 3) << qPrintable(error);
        const TLDiskSpaceInfo back(read);
        EXPECT_EQ(back.totalDiskSpace(), row.total);
        EXPECT_EQ(back.freeDiskSpace(), row.free);
        EXPECT_EQ(back.usedDiskSpace(), row.used);
    }
}

TEST(TLDiskSpaceInfo, CoderFormsCarryTheNumbersWithoutKeys)
{
    TLDiskSpaceInfo info = TLDiskSpaceInfo::diskSpaceInfo();
    info.setId(QStringLiteral("D"));
    info.setTotalDiskSpace(std::numeric_limits<quint64>::max());
    info.setFreeDiskSpace(5000000000ull);
    info.setUsedDiskSpace(0);

    const QVariantMap keyed = info.coderForm(TLCoder::Kind::Keyed).toMap();
    // The keys $0, $1 and $2 follow the coding order, so reordering the fields in the class would
    // silently change the meaning of forms already written.
    EXPECT_EQ(keyed, (QVariantMap{{QStringLiteral("$class"), QStringLiteral("TLDiskSpaceInfo")},
                                  {QStringLiteral("id"), QStringLiteral("D")},
                                  {QStringLiteral("$0"), qulonglong(std::numeric_limits<quint64>::max())},
                                  {QStringLiteral("$1"), qulonglong(5000000000ull)},
                                  {QStringLiteral("$2"), qulonglong(0)}}));
    EXPECT_EQ(info.coderForm(TLCoder::Kind::Sequential),
              QVariant(QVariantList{QStringLiteral("TLDiskSpaceInfo"), QStringLiteral("D"),
                                    qulonglong(std::numeric_limits<quint64>::max()), qulonglong(5000000000ull), qulonglong(0)}));

    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        auto back = TLCoder::decodeAs<TLDiskSpaceInfo>(info.coderForm(kind));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->id(), QStringLiteral("D"));
        EXPECT_EQ(back->toDictionary(false), info.toDictionary(false));
    }

    // A peer that left a number out (null placeholder) gives zero.
    QVariantList form = info.coderForm(TLCoder::Kind::Sequential).toList();
    // Index 3 is the free space, after the class, the id and the total. The slot has to stay
    // filled, because removing it would move the used value into its place.
    form[3] = TLCoder::nullPlaceholder();
    auto back = TLCoder::decodeAs<TLDiskSpaceInfo>(form);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->freeDiskSpace(), 0u);

    // The copy carries the numbers, not the identifier.
    const auto copy = TLInfoObject::copyOf(info);
    // This differs from the plan definition and the plan properties, whose copies keep the id.
    EXPECT_TRUE(copy->id().isEmpty());
    EXPECT_EQ(copy->totalDiskSpace(), info.totalDiskSpace());
    EXPECT_EQ(copy->freeDiskSpace(), info.freeDiskSpace());
    EXPECT_EQ(copy->usedDiskSpace(), 0u);
}

} // namespace
