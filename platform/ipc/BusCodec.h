#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The codec between the suite's values and what travels on the bus. Every value keeps its kind:
//
//   bool b, int i, uint u, qlonglong x, qulonglong t, double d, QString s, QByteArray ay,
//   QVariantList av, QVariantMap a{sv};
//   a date (QDateTime)             {"$date": <double: seconds since 1 January 2001 UTC>}
//   the coder's null (nullptr)     {"$null": true}
//
// so a map sent by one process reads back equal in the other. A map whose only key is "$date"
// with a double, or "$null" with true, is read as that tag.
//
// Decoding takes what QtDBus hands a receiver (basic values, QDBusArgument for containers,
// QDBusVariant) and refuses, with a reason, any other D-Bus type (bytes other than in "ay",
// 16-bit numbers, object paths, signatures, file descriptors, structures, typed arrays other than
// "ay", maps with other key or value types), strings longer than kMaxStringLength characters, and
// trees deeper or larger than the property-list reader accepts (platform::plist::kMaxDepth,
// kMaxObjects). Decoding reads a copy of a received argument, so every receiver of one message
// (several subscriptions in one process) can decode it.
//
// Encoding refuses a value of any other Qt type, an invalid date, strings holding NUL or a lone
// surrogate (libdbus would cut or mangle them) or longer than kMaxStringLength, more than
// kMaxObjects values, and trees nested deeper than a bus message can carry: libdbus allows
// kMaxWireDepth containers in a message, counting each list as two (its array and each element's
// variant) and each map, date or null as three (array, entry, variant). A map that is a message
// argument so holds at most 20 maps inside each other, or 30 lists. A QStringList is sent as a
// list of strings (it reads back as a QVariantList).
//
// Stateless and thread-safe.
namespace platform::ipc {

inline constexpr qsizetype kMaxStringLength = 1024 * 1024;
// The containers (arrays, dictionary entries, variants) one D-Bus message may nest.
inline constexpr int kMaxWireDepth = 64;

// The bus form of a map (a{sv}): nested dates and nulls become their tags. Nothing, with
// *error set, when a value has no bus form.
std::optional<QVariantMap> encodeMap(const QVariantMap &map, QString *error = nullptr);
// The bus form of one value (what goes inside a variant), measured for its depth as a value of a
// map that is a message argument.
std::optional<QVariant> encodeValue(const QVariant &value, QString *error = nullptr);

// A received map (a message argument of signature a{sv}: a QDBusArgument, or a QVariantMap
// whose nested containers are QDBusArguments) back to plain Qt values, tags resolved.
std::optional<QVariantMap> decodeMap(const QVariant &received, QString *error = nullptr);
// One received value (a variant's content) back to a plain Qt value.
std::optional<QVariant> decodeValue(const QVariant &received, QString *error = nullptr);

} // namespace platform::ipc
