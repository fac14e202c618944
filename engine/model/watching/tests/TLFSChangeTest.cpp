/*
 * Checks the change value type: what its constructors leave unset, that copies share no state, and
 * that the event kinds are separate bits, which a filter's bitwise test of the kind relies on.
 */
#include "engine/model/watching/TLFSChange.h"

#include <gtest/gtest.h>

namespace {

TEST(TLFSChange, OnePathChangeHasNoOtherPathAndNothingMatched)
{
    const TLFSChange change(TLFSEvent_Delete, QStringLiteral("/home/ann/a.txt"));
    EXPECT_EQ(change.event(), 0x004u);
    EXPECT_EQ(change.path(), QStringLiteral("/home/ann/a.txt"));
    EXPECT_TRUE(change.otherPath().isNull());
    EXPECT_FALSE(change.pathMatched());
    EXPECT_FALSE(change.otherPathMatched());

    const TLFSChange empty;
    EXPECT_EQ(empty.event(), 0u);
    EXPECT_TRUE(empty.path().isEmpty());
    EXPECT_TRUE(empty.otherPath().isNull());
}

TEST(TLFSChange, CopiesAreIndependentAndOtherPathClears)
{
    TLFSChange rename(TLFSEvent_Rename, QStringLiteral("/a/old"), QStringLiteral("/b/new"));
    rename.setPathMatched(true);
    TLFSChange copy = rename;
    copy.setOtherPath(QString());
    copy.setOtherPathMatched(true);
    copy.setPath(QStringLiteral("/c"));

    EXPECT_EQ(rename.path(), QStringLiteral("/a/old"));
    EXPECT_EQ(rename.otherPath(), QStringLiteral("/b/new"));
    EXPECT_FALSE(rename.otherPathMatched());
    EXPECT_TRUE(copy.otherPath().isNull());
    EXPECT_TRUE(copy.pathMatched());
    EXPECT_TRUE(copy.otherPathMatched());
}

TEST(TLFSChange, EventKindsAreDistinctBitsThatMakeUpAll)
{
    const quint32 kinds[] = {TLFSEvent_CreateFile, TLFSEvent_CreateDir,         TLFSEvent_Delete,
                             TLFSEvent_Rename,     TLFSEvent_Chown,             TLFSEvent_FinderInfoChanged,
                             TLFSEvent_Exchange,   TLFSEvent_ContentModified,   TLFSEvent_StatChanged};
    quint32 all = 0;
    for (quint32 kind : kinds) {
        // Subtracting one and masking clears the lowest set bit, so zero means at most one bit was
        // set: 4 & 3 is 0, but 6 & 5 is 4.
        EXPECT_EQ(kind & (kind - 1), 0u) << kind;
        EXPECT_EQ(all & kind, 0u) << kind;
        all |= kind;
    }
    EXPECT_EQ(all, quint32(TLFSEvent_All));
    // Nine separate bits from 1 to 256 add up to 511. A kind of zero would pass the loop, but
    // eight single bits could not reach this total.
    EXPECT_EQ(quint32(TLFSEvent_All), 511u);
}

} // namespace
