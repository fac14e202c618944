/*
 * Turns the fixed-layout bytes that describe one attached drive into a dictionary.
 * attachedDiskRecord takes each field from its offset: text goes through recordText, the four
 * status bytes through macRomanText and numbers through loadField. macRomanText opens its own ICU
 * converter for each call and closes it on return, so calls share no state.
 */
#include "app/drives/client/AttachedDiskRecord.h"

#include "drive-service/common/ByteFields.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <memory>

namespace hvapp {

namespace {

QString recordText(const char *bytes, std::size_t offset, std::size_t width)
{
    const char *start = bytes + offset;
    // The bound matters for a full field: a 17-byte serial number with no zero byte would
    // otherwise run on into the field at 785.
    return QString::fromUtf8(start, qsizetype(::strnlen(start, width)));
}

struct ConverterClose {
    void operator()(UConverter *converter) const { ucnv_close(converter); }
};

} // namespace

QString macRomanText(const QByteArray &bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UConverter, ConverterClose> converter(ucnv_open("macintosh", &status));
    // The fallback also has one character for each byte, so the length of the result holds even
    // when the converter cannot be opened.
    if (U_FAILURE(status) || !converter)
        return QString(bytes.size(), QChar::ReplacementCharacter);
    // Every Mac OS Roman byte is one character of the basic plane.
    QString text(bytes.size(), QChar());
    const int32_t length = ucnv_toUChars(converter.get(), reinterpret_cast<UChar *>(text.data()), int32_t(text.size()),
                                         bytes.constData(), int32_t(bytes.size()), &status);
    // The buffer has no room for a terminating zero, which ICU reports with this warning although
    // the text is complete.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return QString(bytes.size(), QChar::ReplacementCharacter);
    text.truncate(length);
    return text;
}

QVariantMap attachedDiskRecord(const char *bytes)
{
    QVariantMap record;
    record.insert(QStringLiteral("deviceBSDName"), recordText(bytes, 0, 256));
    record.insert(QStringLiteral("deviceCDBSDName"), recordText(bytes, 256, 256));
    record.insert(QStringLiteral("deviceName"), recordText(bytes, 512, 256));
    record.insert(QStringLiteral("deviceSerialNumber"), recordText(bytes, 768, 17));
    record.insert(QStringLiteral("devFRU1SN"), recordText(bytes, 785, 21));
    record.insert(QStringLiteral("devFRU2SN"), recordText(bytes, 806, 21));
    record.insert(QStringLiteral("deviceCapacity"), qulonglong(hvdm::loadField<std::uint64_t>(bytes, 828)));
    // Read by count, not with recordText, which would cut the status at a zero byte.
    record.insert(QStringLiteral("deviceStatus"), macRomanText(QByteArray(bytes + 836, 4)));
    record.insert(QStringLiteral("deviceConfig"), uint(hvdm::loadField<std::uint32_t>(bytes, 840)));
    record.insert(QStringLiteral("devInterface"), uint(hvdm::loadField<std::uint32_t>(bytes, 844)));
    record.insert(QStringLiteral("devProductID"), int(hvdm::loadField<std::int16_t>(bytes, 848)));
    record.insert(QStringLiteral("deviceFirmwareVersion"), int(hvdm::loadField<std::int16_t>(bytes, 850)));
    return record;
}

} // namespace hvapp
