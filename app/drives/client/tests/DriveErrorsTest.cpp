/*
 * Checks how a drive's 32-bit result word, or a failed exchange, becomes entries of an error
 * dictionary, and how the log line is built from the same word. The dictionary is reused from one
 * exchange to the next, so the tests also look at what a later call overwrites or removes.
 */
#include "app/drives/client/DriveErrors.h"

#include <gtest/gtest.h>

using namespace hvapp;

namespace {

// Returns status, sense key, ASC and ASCQ in that order. A missing key has to fail here, because
// toUInt() would turn it into 0, which reads as success.
QList<unsigned> entriesOf(const QVariantMap &error)
{
    QList<unsigned> entries;
    for (const QString &key : {scsiStatusKey(), scsiSenseKeyKey(), scsiASCKey(), scsiASCQKey()}) {
        EXPECT_TRUE(error.contains(key)) << key.toStdString();
        entries.append(error.value(key).toUInt());
    }
    return entries;
}

} // namespace

TEST(DriveErrorsTest, TheResultWordFillsTheFourEntriesLowByteFirst)
{
    struct Case {
        std::int32_t result;
        QList<unsigned> entries;
    };
    // The word -1 has all its bits set, so it gives FF four times, the same bytes as a failed
    // exchange; only the absent exchange error entry tells the two apart.
    const Case cases[] = {
        {0, {0, 0, 0, 0}},
        {std::int32_t(0x40740502), {0x02, 0x05, 0x74, 0x40}}, // check condition, illegal request, 74/40
        {std::int32_t(0x71740702), {0x02, 0x07, 0x74, 0x71}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case &c : cases) {
        QVariantMap error;
        setDriveErrorEntries(error, c.result);
        EXPECT_EQ(entriesOf(error), c.entries) << c.result;
        EXPECT_FALSE(error.contains(exchangeErrorKey()));
    }
}

TEST(DriveErrorsTest, AFailedExchangeNeverReadsAsSuccess)
{
    QVariantMap error;
    setDriveErrorEntries(error, 0);
    // Starting from the zeros of a success shows that a failure replaces them instead of leaving
    // them beside the errno.
    setExchangeFailure(error, 32);
    EXPECT_EQ(entriesOf(error), (QList<unsigned>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(error.value(exchangeErrorKey()).toInt(), 32);
    // The next exchange that works clears the socket's error.
    setDriveErrorEntries(error, 0);
    EXPECT_FALSE(error.contains(exchangeErrorKey()));
}

TEST(DriveErrorsTest, TheLoggedLineNamesTheOperationAndItsBytes)
{
    EXPECT_EQ(scsiErrorLine(QStringLiteral("UnlockDriveforBSDName:password:error:"), 0, std::int32_t(0x40740502)),
              QStringLiteral("SCSI Error during UnlockDriveforBSDName:password:error:\n\tResult = 0 SCSI Status = 2 "
                             "SCSI Sense Key = 5 ASC = 74 ASCQ = 40"));
    // The result is printed in decimal (32), the four bytes in unpadded upper-case hex (2, 74,
    // FF).
    EXPECT_EQ(scsiErrorLine(QStringLiteral("GetDisplayModeforBSDName:invert:error:"), 32, -1),
              QStringLiteral("SCSI Error during GetDisplayModeforBSDName:invert:error:\n\tResult = 32 SCSI Status = FF "
                             "SCSI Sense Key = FF ASC = FF ASCQ = FF"));
}
