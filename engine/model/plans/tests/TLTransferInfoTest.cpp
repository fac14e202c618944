/*
 * Checks a transfer progress record whose fields are, apart from a path, numbers held as QVariant
 * so that unset differs from zero. One table lists each number field with its key, accessor,
 * setter and sample, and most tests loop over it to fill, read and compare records. The tests pin
 * down which number kinds survive the dictionary, both property-list formats, both coder forms and
 * a copy. They also cover how unset fields travel and which values are refused.
 */
#include "engine/model/plans/TLTransferInfo.h"

#include "engine/model/base/TLException.h"
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Each number field with its key, the kind of zero its accessor answers when unset, and the
// value the sample record holds: 64-bit values past INT64_MAX and UINT32_MAX, 32-bit counts,
// a negative number and a zero (a zero that was set is written).
struct NumberField {
    // Also shown in failure traces through key.data(), so a failing field can be recognised inside
    // a loop.
    QLatin1StringView key;
    // Pointers to members let one loop call the accessor and setter of each field on any record,
    // as in (info.*field.get)().
    QVariant (TLTransferInfo::*get)() const;
    void (TLTransferInfo::*set)(const QVariant &);
    // An int because it is compared with typeId(). It describes the unset answer only; a field
    // that was set keeps the kind of its value, so the -3 sample stays signed although that
    // field's zero is unsigned.
    int zeroType;
    QVariant sample;
};

// The row order matters: it follows the sequential coder form, and a test below uses rows 0 and 10
// as the first and last number there. A new field needs its row in the matching place, and the
// sizes expected below change with it.
const NumberField kNumberFields[] = {
    {TRANSFERINFO_TRANSFERSPEEDBPS, &TLTransferInfo::transferSpeedBps, &TLTransferInfo::setTransferSpeedBps, QMetaType::ULongLong,
     QVariant(qulonglong(1250000))},
    {TRANSFERINFO_TOTALBYTES, &TLTransferInfo::totalBytes, &TLTransferInfo::setTotalBytes, QMetaType::ULongLong,
     QVariant(qulonglong(std::numeric_limits<quint64>::max()))},
    {TRANSFERINFO_TRANSFERREDBYTES, &TLTransferInfo::transferredBytes, &TLTransferInfo::setTransferredBytes, QMetaType::ULongLong,
     QVariant(qulonglong(0x8000000000000001ull))},
    {TRANSFERINFO_STOREDFILESCOUNT, &TLTransferInfo::storedFilesCount, &TLTransferInfo::setStoredFilesCount, QMetaType::UInt,
     QVariant(4000000000u)},
    {TRANSFERINFO_STOREDFILESBYTES, &TLTransferInfo::storedFilesBytes, &TLTransferInfo::setStoredFilesBytes, QMetaType::ULongLong,
     QVariant(qulonglong(5000000000ull))},
    {TRANSFERINFO_PENDINGFILESCOUNT, &TLTransferInfo::pendingFilesCount, &TLTransferInfo::setPendingFilesCount, QMetaType::UInt,
     QVariant(7u)},
    {TRANSFERINFO_PENDINGFILESBYTES, &TLTransferInfo::pendingFilesBytes, &TLTransferInfo::setPendingFilesBytes, QMetaType::ULongLong,
     QVariant(qulonglong(0x100000000ull))},
    {TRANSFERINFO_TRANSFERREDFILESCOUNT, &TLTransferInfo::transferredFilesCount, &TLTransferInfo::setTransferredFilesCount,
     QMetaType::ULongLong, QVariant(qlonglong(-3))},
    {TRANSFERINFO_TRANSFERREDFILESBYTES, &TLTransferInfo::transferredFilesBytes, &TLTransferInfo::setTransferredFilesBytes,
     QMetaType::ULongLong, QVariant(qulonglong(0))},
    {TRANSFERINFO_TRANSFERFILESCOUNT, &TLTransferInfo::transferFilesCount, &TLTransferInfo::setTransferFilesCount, QMetaType::ULongLong,
     QVariant(12)},
    {TRANSFERINFO_TRANSFERFILESBYTES, &TLTransferInfo::transferFilesBytes, &TLTransferInfo::setTransferFilesBytes, QMetaType::ULongLong,
     QVariant(qlonglong(std::numeric_limits<qint64>::max()))},
};

TLTransferInfo sampleTransfer()
{
    // The identifier and path are set by hand because the table covers the numbers only. The path
    // has letters outside ASCII to test text encoding on the way through.
    TLTransferInfo info;
    info.setId(QStringLiteral("T1"));
    info.setFilePath(QStringLiteral("/home/ann/Documents/r\u00e9sum\u00e9.odt"));
    for (const NumberField &field : kNumberFields)
        (info.*field.set)(field.sample);
    return info;
}

// Pass true when the form keeps number kinds, as the dictionary, coder and copy paths do, and
// false after a property-list file, where only the value can be compared.
void expectSameFields(const TLTransferInfo &back, bool sameKinds)
{
    EXPECT_EQ(back.id(), QStringLiteral("T1"));
    EXPECT_EQ(back.filePath(), QStringLiteral("/home/ann/Documents/r\u00e9sum\u00e9.odt"));
    for (const NumberField &field : kNumberFields) {
        SCOPED_TRACE(field.key.data());
        const QVariant value = (back.*field.get)();
        if (sameKinds) {
            EXPECT_EQ(value.typeId(), field.sample.typeId());
        }
        // A property-list file has one integer kind: compare the 64-bit pattern.
        EXPECT_EQ(value.toULongLong(), field.sample.toULongLong());
    }
}

TEST(TLTransferInfo, NewRecordAnswersZerosAndWritesOnlyWhatWasSet)
{
    TLTransferInfo info = TLTransferInfo::transferInfo();
    for (const NumberField &field : kNumberFields) {
        SCOPED_TRACE(field.key.data());
        const QVariant zero = (info.*field.get)();
        // The kind of zero is part of the contract: two file counts answer an unsigned 32-bit zero
        // and the other fields a 64-bit one.
        EXPECT_EQ(zero.typeId(), field.zeroType);
        EXPECT_EQ(zero.toULongLong(), 0u);
    }
    EXPECT_TRUE(info.filePath().isEmpty());
    // The accessors answer zero but nothing is written, so a reader of the dictionary can tell an
    // unset field from one set to 0.
    EXPECT_TRUE(info.toDictionary(false).isEmpty());

    info.setTotalBytes(qulonglong(10));
    info.setFilePath(QStringLiteral("/a"));
    // The keys come in alphabetical order because QVariantMap sorts them, not in the order in
    // which the fields were set.
    EXPECT_EQ(info.toDictionary(false).keys(), (QStringList{QStringLiteral("FilePath"), QStringLiteral("TotalBytes")}));

    // An invalid value clears the field again.
    info.setTotalBytes(QVariant());
    // Clearing takes the key out again, and the accessor goes back to its typed zero.
    EXPECT_EQ(info.toDictionary(false).keys(), QStringList{QStringLiteral("FilePath")});
    EXPECT_EQ(info.totalBytes(), QVariant(qulonglong(0)));
}

TEST(TLTransferInfo, RoundTripsKeepValuesAndNumberKinds)
{
    const TLTransferInfo info = sampleTransfer();
    const QVariantMap dictionary = info.toDictionary(false);
    EXPECT_EQ(dictionary.size(), 13); // id, path and eleven numbers
    // The record has nothing to hide, so the masked form is the same.
    EXPECT_EQ(info.toDictionary(true), dictionary);
    for (const NumberField &field : kNumberFields)
        EXPECT_EQ(dictionary.value(field.key), field.sample) << field.key.data();

    // No file is involved here, so the number kinds have to match exactly.
    expectSameFields(TLTransferInfo::transferInfoWithDictionary(dictionary), true);

    for (auto format : {platform::plist::Format::Xml, platform::plist::Format::Binary}) {
        QString error;
        const QVariantMap read = platform::plist::readDictionary(platform::plist::write(dictionary, format, &error), &error);
        ASSERT_FALSE(read.isEmpty()) << qPrintable(error);
        // Kinds are not compared after a file round trip in either format. The samples above
        // INT64_MAX are the hard ones, as their top bit must survive.
        expectSameFields(TLTransferInfo(read), false);
    }

    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        SCOPED_TRACE(kind == TLCoder::Kind::Keyed ? "keyed" : "sequential");
        QString error;
        auto back = TLCoder::decodeAs<TLTransferInfo>(info.coderForm(kind), &error);
        ASSERT_TRUE(back) << qPrintable(error);
        expectSameFields(*back, true);
    }

    // Sequential order: class, id, then the key order with the path fourth.
    const QVariantList sequential = info.coderForm(TLCoder::Kind::Sequential).toList();
    // Fourteen entries are the class name, the identifier, the path and eleven numbers. The path
    // at index 5 splits the table: rows 0 to 2 are at 2 to 4, and rows 3 to 10 at 6 to 13.
    ASSERT_EQ(sequential.size(), 14);
    EXPECT_EQ(sequential.at(1), QVariant(QStringLiteral("T1")));
    EXPECT_EQ(sequential.at(2), kNumberFields[0].sample);
    EXPECT_EQ(sequential.at(5), QVariant(info.filePath()));
    EXPECT_EQ(sequential.at(13), kNumberFields[10].sample);
}

TEST(TLTransferInfo, UnsetFieldsTravelAsPlaceholdersAndComeBackUnset)
{
    TLTransferInfo info;
    // With a single field set, the checks show where it lands and that the others do not come back
    // as real zeros.
    info.setPendingFilesCount(3u);
    const QVariantList sequential = info.coderForm(TLCoder::Kind::Sequential).toList();
    ASSERT_EQ(sequential.size(), 14);
    // The sequential form has to fill the place of an unset field, or the fields after it would
    // move up. The keyed form can simply leave the key out, as the key list below shows.
    EXPECT_TRUE(TLCoder::isNullPlaceholder(sequential.at(5))); // path
    EXPECT_EQ(sequential.at(8), QVariant(3u));
    EXPECT_EQ(info.coderForm(TLCoder::Kind::Keyed).toMap().keys(),
              (QStringList{QStringLiteral("$class"), QStringLiteral("PendingFilesCount")}));
    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        auto back = TLCoder::decodeAs<TLTransferInfo>(info.coderForm(kind));
        ASSERT_TRUE(back);
        // Comparing dictionaries rather than accessors is what proves the point: an accessor
        // answers zero for both an unset field and a stored zero, but only the stored zero has a
        // key.
        EXPECT_EQ(back->toDictionary(false), info.toDictionary(false));
    }
}

TEST(TLTransferInfo, ReadsNumbersOnlyAndSettersRefuseOtherValues)
{
    // Wrong kinds from a dictionary are dropped without an exception: the text "12" is not parsed
    // and a number is not taken as a path. A boolean counts as a number object and is kept, and an
    // unknown key is not carried along.
    const TLTransferInfo read(QVariantMap{{QStringLiteral("TotalBytes"), QStringLiteral("12")},
                                          {QStringLiteral("FilePath"), 5},
                                          {QStringLiteral("StoredFilesCount"), true},
                                          {QStringLiteral("Unknown"), 1}});
    EXPECT_EQ(read.totalBytes(), QVariant(qulonglong(0)));
    EXPECT_TRUE(read.filePath().isNull());
    EXPECT_EQ(read.storedFilesCount(), QVariant(true)); // a number object is kept as it is
    EXPECT_EQ(read.toDictionary(false).keys(), QStringList{QStringLiteral("StoredFilesCount")});

    TLTransferInfo info;
    // Setters are strict where reading is lenient. The throw comes before the field changes, so
    // the total still reads as unset.
    EXPECT_THROW(info.setTotalBytes(QVariant(QStringLiteral("12"))), TLException);
    EXPECT_THROW(info.setStoredFilesCount(QVariant(QVariantList())), TLException);
    EXPECT_EQ(info.totalBytes(), QVariant(qulonglong(0)));

    // Narrow kinds are widened to the ones the forms carry, keeping their signedness.
    info.setStoredFilesCount(QVariant::fromValue(ushort(9)));
    info.setPendingFilesBytes(QVariant::fromValue(short(-9)));
    EXPECT_EQ(info.storedFilesCount(), QVariant(9u));
    EXPECT_EQ(info.pendingFilesBytes(), QVariant(-9));
    QString error;
    // The widened values have a property-list form, so writing a record that was given narrow
    // numbers succeeds.
    EXPECT_FALSE(platform::plist::write(info.toDictionary(false), platform::plist::Format::Xml, &error).isEmpty())
        << qPrintable(error);
}

TEST(TLTransferInfo, CopyCarriesIdentifierAndEveryField)
{
    const TLTransferInfo info = sampleTransfer();
    const auto copy = TLInfoObject::copyOf(info);
    // The copy keeps the identifier, as with file metadata but unlike the persistent backup plan
    // and global settings records, whose copies start without one.
    expectSameFields(*copy, true);
    EXPECT_EQ(copy->toDictionary(false), info.toDictionary(false));
}

} // namespace
