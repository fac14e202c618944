#include "platform/ipc/BusCodec.h"

#include "platform/core/Identifiers.h"
#include "platform/plist/PropertyList.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDateTime>
#include <QScopeGuard>
#include <QStringList>

namespace platform::ipc {

namespace {

QLatin1StringView codecDateTag() { return QLatin1StringView("$date"); }
QLatin1StringView codecNullTag() { return QLatin1StringView("$null"); }

bool codecFail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

QString codecTypeName(const QVariant &value)
{
    const char *signature = QDBusMetaType::typeToSignature(value.metaType());
    if (signature && *signature)
        return QStringLiteral("D-Bus type \"%1\"").arg(QLatin1StringView(signature));
    return QStringLiteral("Qt type %1").arg(QLatin1StringView(value.metaType().name() ? value.metaType().name() : "(invalid)"));
}

// Counts values and keys, as the property-list reader does, and the nesting of containers on the
// wire (a date or null tag is a map one level down).
struct CodecWalk {
    QString *error;
    qint64 objects = 0;

    bool count(qint64 n = 1)
    {
        objects += n;
        if (objects > plist::kMaxObjects)
            return codecFail(error, QStringLiteral("more than %1 values").arg(plist::kMaxObjects));
        return true;
    }
    bool enter(int depth) const
    {
        if (depth > plist::kMaxDepth)
            return codecFail(error, QStringLiteral("containers nested deeper than %1").arg(plist::kMaxDepth));
        return true;
    }
    bool checkString(const QString &s, bool sending) const
    {
        if (s.size() > kMaxStringLength)
            return codecFail(error, QStringLiteral("a string longer than %1 characters").arg(kMaxStringLength));
        // libdbus would cut a string at NUL, and a lone surrogate has no UTF-8 form.
        if (sending && (s.contains(QChar(u'\0')) || !s.isValidUtf16()))
            return codecFail(error, QStringLiteral("a string holding NUL or a lone surrogate"));
        return true;
    }
};

QVariant codecTag(QLatin1StringView tag, const QVariant &value)
{
    QVariantMap map;
    map.insert(QString(tag), value);
    return map;
}

// ---- encoding ----

// Encoding counts the containers libdbus nests on the wire around each value (arrays, dictionary
// entries and variants; its variant included): `wire` is that count for the value at hand.
bool encodeWireRoom(int wire, int more, CodecWalk &walk)
{
    if (wire + more > kMaxWireDepth)
        return codecFail(walk.error, QStringLiteral("containers nested deeper than a bus message carries (%1 levels)")
                                         .arg(kMaxWireDepth));
    return true;
}

// Checks `value` and, when its bus form differs (it holds a date, a null or a string list), sets
// *replacement to that form; otherwise leaves *replacement alone so the caller keeps sharing it.
bool encodeInto(const QVariant &value, int wire, CodecWalk &walk, QVariant *replacement);

bool encodeListInto(const QVariantList &list, int wire, CodecWalk &walk, QVariant *replacement)
{
    if (!encodeWireRoom(wire, 2, walk)) // the array, each element's variant
        return false;
    QVariantList out;
    bool changed = false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        QVariant child;
        if (!encodeInto(list.at(i), wire + 2, walk, &child))
            return false;
        if (child.isValid()) {
            if (!changed) {
                out = list;
                changed = true;
            }
            out[i] = std::move(child);
        }
    }
    if (changed)
        *replacement = std::move(out);
    return true;
}

// `wire` counts the containers around the map's entries' variants, less those three.
bool encodeMapInto(const QVariantMap &map, int wire, CodecWalk &walk, QVariantMap *replacement)
{
    if (!encodeWireRoom(wire, 3, walk)) // the array, the entry, each value's variant
        return false;
    QVariantMap out;
    bool changed = false;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!walk.checkString(it.key(), true) || !walk.count())
            return false;
        QVariant child;
        if (!encodeInto(it.value(), wire + 3, walk, &child))
            return false;
        if (child.isValid()) {
            if (!changed) {
                out = map;
                changed = true;
            }
            out.insert(it.key(), std::move(child));
        }
    }
    if (changed)
        *replacement = std::move(out);
    return true;
}

bool encodeInto(const QVariant &value, int wire, CodecWalk &walk, QVariant *replacement)
{
    if (!walk.count())
        return false;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QString:
        return walk.checkString(*static_cast<const QString *>(value.constData()), true);
    case QMetaType::QVariantList:
        return encodeListInto(*static_cast<const QVariantList *>(value.constData()), wire, walk, replacement);
    case QMetaType::QStringList: {
        if (!encodeWireRoom(wire, 2, walk))
            return false;
        const auto &strings = *static_cast<const QStringList *>(value.constData());
        QVariantList out;
        out.reserve(strings.size());
        for (const QString &s : strings) {
            if (!walk.count() || !walk.checkString(s, true))
                return false;
            out.append(s);
        }
        *replacement = std::move(out);
        return true;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        if (!encodeMapInto(*static_cast<const QVariantMap *>(value.constData()), wire, walk, &out))
            return false;
        if (!out.isEmpty())
            *replacement = std::move(out);
        return true;
    }
    case QMetaType::QDateTime: {
        const auto &date = *static_cast<const QDateTime *>(value.constData());
        if (!date.isValid())
            return codecFail(walk.error, QStringLiteral("an invalid date"));
        if (!encodeWireRoom(wire, 3, walk) || !walk.count(2))
            return false;
        *replacement = codecTag(codecDateTag(), secondsSinceReferenceDate(date));
        return true;
    }
    case QMetaType::Nullptr:
        if (!encodeWireRoom(wire, 3, walk) || !walk.count(2))
            return false;
        *replacement = codecTag(codecNullTag(), true);
        return true;
    default:
        return codecFail(walk.error, QStringLiteral("no bus form for a value of %1").arg(codecTypeName(value)));
    }
}

// ---- decoding ----

bool decodeInto(const QVariant &received, int depth, CodecWalk &walk, QVariant *out);

// A map of one tag reads as what it stands for; any other map stays a map.
QVariant resolveCodecTag(QVariantMap &&map, CodecWalk &walk, bool *ok)
{
    *ok = true;
    if (map.size() == 1) {
        const auto it = map.cbegin();
        if (it.key() == codecDateTag() && it.value().typeId() == QMetaType::Double) {
            QDateTime date = dateFromSecondsSinceReferenceDate(it.value().toDouble());
            if (!date.isValid())
                *ok = codecFail(walk.error, QStringLiteral("a date out of range"));
            return date;
        }
        if (it.key() == codecNullTag() && it.value().typeId() == QMetaType::Bool && it.value().toBool())
            return QVariant::fromValue(nullptr);
    }
    return std::move(map);
}

// A copy of a received argument to read. Every receiver of one message (two subscriptions of a
// process, say) gets the same argument; reading a copy leaves the original unread for the others,
// since QtDBus gives a shared argument a reading position of its own at its first read.
QDBusArgument readableCopy(const QVariant &received)
{
    return *static_cast<const QDBusArgument *>(received.constData());
}

bool decodeReceivedMap(const QDBusArgument &argument, int depth, CodecWalk &walk, QVariantMap *out)
{
    if (!walk.enter(depth))
        return false;
    argument.beginMap();
    // Ending frees what beginning took, also when a refusal leaves the loop early.
    const auto end = qScopeGuard([&argument] { argument.endMap(); });
    while (!argument.atEnd()) {
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        if (!walk.count() || !walk.checkString(key, false))
            return false;
        QVariant decoded;
        if (!decodeInto(value.variant(), depth + 1, walk, &decoded))
            return false;
        out->insert(key, std::move(decoded));
    }
    return true;
}

bool decodePlainMap(const QVariantMap &map, int depth, CodecWalk &walk, QVariantMap *out)
{
    if (!walk.enter(depth))
        return false;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!walk.count() || !walk.checkString(it.key(), false))
            return false;
        QVariant decoded;
        if (!decodeInto(it.value(), depth + 1, walk, &decoded))
            return false;
        out->insert(it.key(), std::move(decoded));
    }
    return true;
}

bool decodeArgument(const QDBusArgument &argument, int depth, CodecWalk &walk, QVariant *out)
{
    const QString signature = argument.currentSignature();
    if (signature == QLatin1StringView("a{sv}")) {
        QVariantMap map;
        if (!decodeReceivedMap(argument, depth, walk, &map))
            return false;
        bool ok = false;
        *out = resolveCodecTag(std::move(map), walk, &ok);
        return ok;
    }
    if (signature == QLatin1StringView("av")) {
        if (!walk.enter(depth))
            return false;
        QVariantList list;
        argument.beginArray();
        const auto end = qScopeGuard([&argument] { argument.endArray(); });
        while (!argument.atEnd()) {
            QDBusVariant element;
            argument >> element;
            QVariant decoded;
            if (!decodeInto(element.variant(), depth + 1, walk, &decoded))
                return false;
            list.append(std::move(decoded));
        }
        *out = std::move(list);
        return true;
    }
    if (signature == QLatin1StringView("ay")) {
        QByteArray bytes;
        argument >> bytes;
        *out = std::move(bytes);
        return true;
    }
    return codecFail(walk.error, QStringLiteral("no value of D-Bus type \"%1\" is accepted").arg(signature));
}

bool decodeInto(const QVariant &received, int depth, CodecWalk &walk, QVariant *out)
{
    if (!walk.count())
        return false;
    const int type = received.typeId();
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QByteArray:
        *out = received;
        return true;
    case QMetaType::QString:
        if (!walk.checkString(*static_cast<const QString *>(received.constData()), false))
            return false;
        *out = received;
        return true;
    case QMetaType::QVariantList: {
        if (!walk.enter(depth))
            return false;
        QVariantList list;
        for (const QVariant &element : *static_cast<const QVariantList *>(received.constData())) {
            QVariant decoded;
            if (!decodeInto(element, depth + 1, walk, &decoded))
                return false;
            list.append(std::move(decoded));
        }
        *out = std::move(list);
        return true;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        if (!decodePlainMap(*static_cast<const QVariantMap *>(received.constData()), depth, walk, &map))
            return false;
        bool ok = false;
        *out = resolveCodecTag(std::move(map), walk, &ok);
        return ok;
    }
    default:
        break;
    }
    if (type == qMetaTypeId<QDBusArgument>())
        return decodeArgument(readableCopy(received), depth, walk, out);
    return codecFail(walk.error, QStringLiteral("no value of %1 is accepted").arg(codecTypeName(received)));
}

} // namespace

std::optional<QVariantMap> encodeMap(const QVariantMap &map, QString *error)
{
    CodecWalk walk{error};
    QVariantMap replacement;
    // The map is a message argument: its entries' variants are the third container down.
    if (!walk.count() || !encodeMapInto(map, 0, walk, &replacement))
        return std::nullopt;
    return replacement.isEmpty() ? map : replacement;
}

std::optional<QVariant> encodeValue(const QVariant &value, QString *error)
{
    CodecWalk walk{error};
    QVariant replacement;
    // Measured as a value of a map that is a message argument, the deepest place it usually goes.
    if (!encodeInto(value, 3, walk, &replacement))
        return std::nullopt;
    return replacement.isValid() ? replacement : value;
}

std::optional<QVariantMap> decodeMap(const QVariant &received, QString *error)
{
    CodecWalk walk{error};
    QVariantMap map;
    if (!walk.count())
        return std::nullopt;
    // The message argument itself is never read as a tag: encodeMap always sends a map.
    if (received.typeId() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = readableCopy(received);
        const QString signature = argument.currentSignature();
        if (signature != QLatin1StringView("a{sv}")) {
            codecFail(error, QStringLiteral("expected a map (a{sv}), got D-Bus type \"%1\"").arg(signature));
            return std::nullopt;
        }
        if (!decodeReceivedMap(argument, 1, walk, &map))
            return std::nullopt;
        return map;
    }
    if (received.typeId() == QMetaType::QVariantMap) {
        if (!decodePlainMap(*static_cast<const QVariantMap *>(received.constData()), 1, walk, &map))
            return std::nullopt;
        return map;
    }
    codecFail(error, QStringLiteral("expected a map (a{sv}), got %1").arg(codecTypeName(received)));
    return std::nullopt;
}

std::optional<QVariant> decodeValue(const QVariant &received, QString *error)
{
    CodecWalk walk{error};
    QVariant out;
    // A message argument of type "v" arrives wrapped; its content is the value.
    const QVariant &content = received.typeId() == qMetaTypeId<QDBusVariant>()
                                  ? static_cast<const QDBusVariant *>(received.constData())->variant()
                                  : received;
    if (!decodeInto(content, 1, walk, &out))
        return std::nullopt;
    return out;
}

} // namespace platform::ipc
