/*
 * Reads single fields out of status and diagnostics replies at fixed offsets. A reply too short
 * for a field gives zeros instead of a read past its end. None of the functions checks the reply's
 * type or result word, so that is up to the caller.
 */
#include "app/drives/client/DriveStatus.h"

#include "app/drives/client/AttachedDiskRecord.h"
#include "drive-service/common/ByteFields.h"

namespace hvapp {

namespace {

constexpr qsizetype kStatusReplySize = 60;
constexpr qsizetype kExecutionStatusOffset = 28 + 363;

} // namespace

QVariantMap securityStatusDictionary(const QByteArray &reply)
{
    QByteArray bytes = reply.left(kStatusReplySize);
    // Padding to 60 bytes keeps every offset read below within bounds.
    bytes.append(QByteArray(kStatusReplySize - bytes.size(), '\0'));
    // Through unsigned, so 0xFF gives 255 and not -1, the value that stands for a state not
    // available.
    const auto byteAt = [&bytes](qsizetype offset) { return int(std::uint8_t(bytes.at(offset))); };
    QVariantMap status;
    status.insert(QStringLiteral("SecurityState"), byteAt(31));
    status.insert(QStringLiteral("CurrentCipherID"), byteAt(32));
    status.insert(QStringLiteral("PasswordLength"), byteAt(34));
    status.insert(QStringLiteral("KeyResetEnabler"), macRomanText(bytes.mid(36, 4)));
    const int ciphers = byteAt(43);
    status.insert(QStringLiteral("NumberOfCiphers"), ciphers);
    // The reply holds 16 entries, 44 to 59: a larger number announced reads no further.
    QVariantMap list;
    // With 20 announced, NumberOfCiphers says 20 and the list holds "Cipher 0" to "Cipher 15". The
    // map sorts its keys as text, so "Cipher 10" comes before "Cipher 2".
    for (int i = 0; i < ciphers && i < kMostCiphers; ++i)
        list.insert(QStringLiteral("Cipher %1").arg(i), byteAt(44 + i));
    status.insert(QStringLiteral("Cipher List"), list);
    return status;
}

std::uint8_t selfTestExecutionStatus(const QByteArray &reply)
{
    // A byte of 0xF3 means state 15, progress 3.
    return reply.size() > kExecutionStatusOffset ? std::uint8_t(reply.at(kExecutionStatusOffset)) : 0;
}

std::uint16_t smartStatus(const QByteArray &reply)
{
    // 30 is the end of the two-byte field at 28.
    return reply.size() >= 30 ? hvdm::loadField<std::uint16_t>(reply.constData(), 28) : 0;
}

} // namespace hvapp
