/*
 * Checks the state record of a backup plan: its counters, flags, dates and optional transfer
 * record. sampleProperties() picks numbers at the edges of their types, and expectSameProperties()
 * verifies them after the dictionary, both property-list formats, both coder forms and a copy. A
 * table pins the number type each key has in each form, because the forms do not agree for every
 * flag. The remaining tests cover reading: flags given as other kinds, and a transfer record that
 * appears after reading a dictionary but not after decoding a coder form without one.
 */
#include "engine/model/plans/TLBackupPlanProperties.h"

#include "platform/plist/PropertyList.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The numbers expose narrowing and sign errors. 4000000000 does not fit a signed 32-bit int,
// 5000000000 does not fit 32 bits at all, 4294967296 is 2^32 and would be cut to 0, and
// 0x8000000000000000 is one more than the largest signed 64-bit value.
TLBackupPlanProperties sampleProperties()
{
    TLBackupPlanProperties p;
    p.setId(QStringLiteral("P"));
    p.setCreationDate(QDateTime(QDate(2008, 5, 1), QTime(9, 0), QTimeZone::utc()));
    // Given with a two-hour offset, so the moment is 16:30:05 UTC. The round-trip test expects the
    // getter to report UTC, not the offset passed in here.
    p.setLastUpdateTime(QDateTime(QDate(2009, 7, 2), QTime(18, 30, 5), QTimeZone(7200)));
    p.setScannedFiles(4000000000u);
    p.setStoredFilesCount(120000u);
    p.setStoredFilesBytes(5000000000ull);
    p.setStoredFilesNoVersionCount(100000u);
    p.setStoredFilesNoVersionBytes(0x8000000000000000ull);
    p.setPendingFilesCount(3u);
    p.setPendingFilesBytes(std::numeric_limits<quint64>::max());
    p.setDeviceFreeSpace(4294967296ull);
    TLTransferInfo transfer;
    transfer.setFilePath(QStringLiteral("/home/ann/big.iso"));
    transfer.setTotalBytes(qulonglong(6000000000ull));
    p.setTransferInfo(transfer);
    p.setConnected(true);
    // Two error bits are combined, so a path that kept just one of them would be noticed.
    p.setBackupPlanErrors(TLBackupPlanErrorNoRights | TLBackupPlanErrorSettingsFileNotFound);
    p.setScanState(2);
    p.setBackupState(1);
    p.setPauseState(1);
    p.setReattachInProgress(true);
    p.setIsInconsistentBackup(true);
    p.setIndividuallyPaused(false);
    // A negative value shows that this field stays signed, unlike the state numbers before it.
    p.setDeviceDisconnectedCause(-5);
    return p;
}

// Compares b, the result, with a, the expected record, including the id.
void expectSameProperties(const TLBackupPlanProperties &b, const TLBackupPlanProperties &a)
{
    EXPECT_EQ(b.id(), a.id());
    EXPECT_EQ(b.creationDate(), a.creationDate());
    EXPECT_EQ(b.lastUpdateTime(), a.lastUpdateTime());
    EXPECT_EQ(b.scannedFiles(), a.scannedFiles());
    EXPECT_EQ(b.storedFilesCount(), a.storedFilesCount());
    EXPECT_EQ(b.storedFilesBytes(), a.storedFilesBytes());
    EXPECT_EQ(b.storedFilesNoVersionCount(), a.storedFilesNoVersionCount());
    EXPECT_EQ(b.storedFilesNoVersionBytes(), a.storedFilesNoVersionBytes());
    EXPECT_EQ(b.pendingFilesCount(), a.pendingFilesCount());
    EXPECT_EQ(b.pendingFilesBytes(), a.pendingFilesBytes());
    EXPECT_EQ(b.deviceFreeSpace(), a.deviceFreeSpace());
    // Presence must agree before the record is dereferenced: with a present and b empty, the lines
    // below would read an empty optional.
    ASSERT_EQ(b.transferInfo().has_value(), a.transferInfo().has_value());
    if (a.transferInfo()) {
        EXPECT_EQ(b.transferInfo()->filePath(), a.transferInfo()->filePath());
        // totalBytes() is a QVariant, and a property list may return the number as another integer
        // type, so both sides are converted before comparing.
        EXPECT_EQ(b.transferInfo()->totalBytes().toULongLong(), a.transferInfo()->totalBytes().toULongLong());
    }
    EXPECT_EQ(b.connected(), a.connected());
    EXPECT_EQ(b.backupPlanErrors(), a.backupPlanErrors());
    EXPECT_EQ(b.scanState(), a.scanState());
    EXPECT_EQ(b.backupState(), a.backupState());
    EXPECT_EQ(b.pauseState(), a.pauseState());
    EXPECT_EQ(b.reattachInProgress(), a.reattachInProgress());
    EXPECT_EQ(b.isInconsistentBackup(), a.isInconsistentBackup());
    EXPECT_EQ(b.individuallyPaused(), a.individuallyPaused());
    EXPECT_EQ(b.deviceDisconnectedCause(), a.deviceDisconnectedCause());
}

TEST(TLBackupPlanProperties, RoundTripsThroughEveryForm)
{
    const TLBackupPlanProperties p = sampleProperties();
    EXPECT_EQ(p.lastUpdateTime().timeSpec(), Qt::UTC);
    const QVariantMap d = p.toDictionary(false);
    EXPECT_EQ(d.size(), 21); // id and twenty keys
    // The masked form is identical, so nothing in this record is treated as secret.
    EXPECT_EQ(p.toDictionary(true), d);

    // Reads the map directly first, so a failure in the property-list loop below can be told apart
    // from one in the dictionary code itself.
    expectSameProperties(TLBackupPlanProperties(d), p);

    // As the properties-changed notification carries it, through a property list.
    for (auto format : {platform::plist::Format::Xml, platform::plist::Format::Binary}) {
        QString error;
        const QVariantMap read = platform::plist::readDictionary(platform::plist::write(d, format, &error), &error);
        ASSERT_FALSE(read.isEmpty()) << qPrintable(error);
        expectSameProperties(TLBackupPlanProperties(read), p);
    }

    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        SCOPED_TRACE(kind == TLCoder::Kind::Keyed ? "keyed" : "sequential");
        QString error;
        auto back = TLCoder::decodeAs<TLBackupPlanProperties>(p.coderForm(kind), &error);
        ASSERT_TRUE(back) << qPrintable(error);
        expectSameProperties(*back, p);
        // Encoding the decoded object again must give the same form, which also covers details the
        // field comparison does not look at.
        EXPECT_EQ(back->coderForm(kind), p.coderForm(kind));
    }
}

TEST(TLBackupPlanProperties, NumberKindOfEachKeyInEachForm)
{
    const TLBackupPlanProperties p = sampleProperties();
    const QVariantMap dictionary = p.toDictionary(false);
    const QVariantMap keyed = p.coderForm(TLCoder::Kind::Keyed).toMap();
    const QVariantList sequential = p.coderForm(TLCoder::Kind::Sequential).toList();
    ASSERT_EQ(sequential.size(), 22); // class, id, twenty fields

    const int U32 = QMetaType::UInt, U64 = QMetaType::ULongLong, B = QMetaType::Bool, I32 = QMetaType::Int,
              D = QMetaType::QDateTime;
    // The columns are the QMetaType ids expected in the dictionary, the keyed form and the
    // sequential form. Most rows agree across all three. The exceptions are the transfer record, a
    // map in the first two but a list in the sequential form, and two flags that are bool except
    // in the keyed form, where they are unsigned. REATTACHINPROGRESS is unsigned everywhere
    // although it is set from a bool.
    const struct {
        QLatin1StringView key;
        int inDictionary, keyedKind, sequentialKind;
    } table[] = {
        {BACKUPPLANPROPERTIES_CREATIONDATE, D, D, D},
        {BACKUPPLANPROPERTIES_LASTUPDATETIME, D, D, D},
        {BACKUPPLANPROPERTIES_SCANNEDFILES, U32, U32, U32},
        {BACKUPPLANPROPERTIES_STOREDFILESCOUNT, U32, U32, U32},
        {BACKUPPLANPROPERTIES_STOREDFILESBYTES, U64, U64, U64},
        {BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONCOUNT, U32, U32, U32},
        {BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONBYTES, U64, U64, U64},
        {BACKUPPLANPROPERTIES_PENDINGFILESCOUNT, U32, U32, U32},
        {BACKUPPLANPROPERTIES_PENDINGFILESBYTES, U64, U64, U64},
        {BACKUPPLANPROPERTIES_DEVICEFREESPACE, U64, U64, U64},
        {BACKUPPLANPROPERTIES_TRANSFERINFO, QMetaType::QVariantMap, QMetaType::QVariantMap, QMetaType::QVariantList},
        {BACKUPPLANPROPERTIES_CONNECTED, B, B, B},
        {BACKUPPLANPROPERTIES_BACKUPPLANERRORS, U32, U32, U32},
        {BACKUPPLANPROPERTIES_SCANSTATE, U32, U32, U32},
        {BACKUPPLANPROPERTIES_BACKUPSTATE, U32, U32, U32},
        {BACKUPPLANPROPERTIES_PAUSESTATE, U32, U32, U32},
        {BACKUPPLANPROPERTIES_REATTACHINPROGRESS, U32, U32, U32},
        {BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP, B, U32, B},
        {BACKUPPLANPROPERTIES_INDIVIDUALLYPAUSED, B, U32, B},
        {BACKUPPLANPROPERTIES_DEVICEDISCONNECTEDCAUSE, I32, I32, I32},
    };
    // Slots 0 and 1 hold the class and the id, so the twenty rows cover slots 2 to 21:
    // CREATIONDATE is at 2, SCANNEDFILES at 4. Reordering the table therefore breaks the
    // sequential check, though not the two lookups by key.
    int position = 2; // the coder order is the table's order
    for (const auto &row : table) {
        SCOPED_TRACE(row.key.data());
        // Types are compared rather than values, because QVariant treats true and 1u as equal.
        EXPECT_EQ(dictionary.value(row.key).typeId(), row.inDictionary);
        EXPECT_EQ(keyed.value(row.key).typeId(), row.keyedKind);
        EXPECT_EQ(sequential.at(position++).typeId(), row.sequentialKind);
    }
    EXPECT_EQ(dictionary.value(BACKUPPLANPROPERTIES_REATTACHINPROGRESS), QVariant(1u));
    EXPECT_EQ(keyed.value(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP), QVariant(1u));
    // In the keyed form the nested record carries its own class name.
    EXPECT_EQ(keyed.value(BACKUPPLANPROPERTIES_TRANSFERINFO).toMap().value(TLCoder::kClassKey),
              QVariant(QStringLiteral("TLTransferInfo")));
}

TEST(TLBackupPlanProperties, TransferRecordIsAlwaysThereAfterReadingADictionary)
{
    const TLBackupPlanProperties fresh;
    EXPECT_FALSE(fresh.transferInfo());
    EXPECT_FALSE(fresh.toDictionary(false).contains(QStringLiteral("TransferInfo")));
    EXPECT_FALSE(fresh.toDictionary(false).contains(QStringLiteral("CreationDate")));
    // Seventeen is the twenty fields less the two dates and the transfer record; the empty id is
    // not written either.
    EXPECT_EQ(fresh.toDictionary(false).size(), 17); // every scalar is written

    // Three ways to lack a usable record: no keys at all, a value that is not a dictionary, and a
    // dictionary written by an object that had none.
    for (const QVariantMap &d : {QVariantMap(), QVariantMap{{QStringLiteral("TransferInfo"), QStringLiteral("junk")}},
                                 fresh.toDictionary(false)}) {
        const TLBackupPlanProperties read(d);
        ASSERT_TRUE(read.transferInfo());
        EXPECT_TRUE(read.transferInfo()->toDictionary(false).isEmpty());
        EXPECT_EQ(read.transferInfo()->pendingFilesCount(), QVariant(0u));
        // Reading and writing is therefore not neutral for an object without a record: the
        // seventeen keys of the fresh dictionary become eighteen, the extra one being an empty
        // TransferInfo map.
        EXPECT_EQ(read.toDictionary(false).value(QStringLiteral("TransferInfo")), QVariant(QVariantMap()));
    }

    // A coder form without one gives none.
    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        auto back = TLCoder::decodeAs<TLBackupPlanProperties>(fresh.coderForm(kind));
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->transferInfo());
    }
}

// Flags are written as bool or as unsigned depending on key and form, so reading has to accept
// both. Any non-zero number counts as true, so 2 does, while the string "1" is not a number and
// gives false.
TEST(TLBackupPlanProperties, FlagsReadAsNonZeroWhateverTheirKind)
{
    const struct {
        const char *what;
        QVariant value;
        bool expected;
    } table[] = {
        {"true", QVariant(true), true},   {"false", QVariant(false), false}, {"unsigned 1", QVariant(1u), true},
        {"unsigned 0", QVariant(0u), false}, {"integer 2", QVariant(qlonglong(2)), true},
        {"string", QVariant(QStringLiteral("1")), false}, {"missing", QVariant(), false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        QVariantMap d;
        // The invalid QVariant of the "missing" row stands for an absent key, so nothing is
        // inserted and the map stays empty.
        if (row.value.isValid()) {
            for (auto key : {BACKUPPLANPROPERTIES_CONNECTED, BACKUPPLANPROPERTIES_REATTACHINPROGRESS,
                             BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP, BACKUPPLANPROPERTIES_INDIVIDUALLYPAUSED})
                d.insert(key, row.value);
        }
        const TLBackupPlanProperties p(d);
        EXPECT_EQ(p.connected(), row.expected);
        EXPECT_EQ(p.reattachInProgress(), row.expected);
        EXPECT_EQ(p.isInconsistentBackup(), row.expected);
        EXPECT_EQ(p.individuallyPaused(), row.expected);
    }

    // Numbers of another kind than written (as a property-list file gives them) read by value.
    const TLBackupPlanProperties p(QVariantMap{{QStringLiteral("StoredFilesBytes"), qlonglong(5000000000ll)},
                                               {QStringLiteral("DeviceDisconnectedCause"), qlonglong(-2)},
                                               {QStringLiteral("ScanState"), QStringLiteral("2")}});
    EXPECT_EQ(p.storedFilesBytes(), 5000000000ull);
    EXPECT_EQ(p.deviceDisconnectedCause(), -2);
    // The string "2" is not converted, so the state keeps its default of 0.
    EXPECT_EQ(p.scanState(), 0u);
}

TEST(TLBackupPlanProperties, CopyCarriesEverythingAndOwnsItsTransferRecord)
{
    TLBackupPlanProperties p = sampleProperties();
    const auto copy = TLInfoObject::copyOf(p);
    expectSameProperties(*copy, p);

    // Changes a local copy of the record and sets it back. The earlier copy must still show the
    // old path, so the two objects cannot share one record.
    TLTransferInfo changed = *p.transferInfo();
    changed.setFilePath(QStringLiteral("/other"));
    p.setTransferInfo(changed);
    EXPECT_EQ(copy->transferInfo()->filePath(), QStringLiteral("/home/ann/big.iso"));
    // Clearing the record removes the key altogether instead of writing an empty map.
    p.setTransferInfo(std::nullopt);
    EXPECT_FALSE(p.toDictionary(false).contains(QStringLiteral("TransferInfo")));
}

} // namespace
