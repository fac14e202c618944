#include "platform/plist/PropertyList.h"

#include "platform/core/Identifiers.h"
#include "platform/plist/InputScan.h"
#include "platform/plist/OwnLayout.h"
#include "platform/plist/ReplaceFile.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimeZone>
#include <QtEndian>

#include <plist/plist.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <optional>
#include <vector>

namespace platform::plist {

namespace {

using detail::kInt64Max;

// libplist parses <real> with atof and formats through the C library, which follow the
// thread's LC_NUMERIC; an application that adopted a user locale with a decimal comma would
// read "0.5" as 0. Each libplist call runs under the C locale for this thread only.
class CLocaleScope {
public:
    CLocaleScope() : _previous(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(_previous); }
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    static locale_t cLocale()
    {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
        return c; // null only if the C library cannot make "C"; uselocale(null) then changes nothing
    }
    locale_t _previous;
};

struct NodeFree {
    void operator()(void *node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

struct MallocFree {
    void operator()(char *p) const { std::free(p); }
};
using MallocString = std::unique_ptr<char, MallocFree>;

void setError(QString *error, const QString &message)
{
    if (error)
        *error = message;
}

// The earliest and latest dates with a property-list form: libplist writes and reads the
// year with no sign and no more than four digits.
const QDateTime &earliestDate()
{
    static const QDateTime d(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    return d;
}
const QDateTime &latestDate()
{
    static const QDateTime d(QDate(9999, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc());
    return d;
}

// libplist 2.2's API cannot express every value it stores (dates are held as a double but
// handed out as int32 seconds; an unsigned integer above INT64_MAX needs a 16-byte node that
// plist_new_uint never makes). Such nodes are made by parsing a one-object binary list.
Node nodeFromBinaryObject(const QByteArray &object)
{
    QByteArray bytes("bplist00");
    bytes += object;
    const auto tableOffset = static_cast<quint64>(bytes.size());
    bytes += char(8); // the single object's offset, right after the header
    char trailer[32] = {};
    trailer[6] = 1; // offset size
    trailer[7] = 1; // reference size
    qToBigEndian<quint64>(1, trailer + 8);  // object count
    qToBigEndian<quint64>(0, trailer + 16); // root object
    qToBigEndian<quint64>(tableOffset, trailer + 24);
    bytes.append(trailer, sizeof trailer);
    plist_t node = nullptr;
    plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &node);
    return Node(node);
}

Node newDateNode(double secondsSinceReferenceDate)
{
    QByteArray object(1, char(0x33));
    object.resize(9);
    qToBigEndian<quint64>(std::bit_cast<quint64>(secondsSinceReferenceDate), object.data() + 1);
    return nodeFromBinaryObject(object);
}

Node newUnsignedNode(quint64 value)
{
    if (value <= kInt64Max)
        return Node(plist_new_uint(value));
    QByteArray object(17, '\0');
    object[0] = char(0x14); // 16-byte integer: the high half zero, the low half the value
    qToBigEndian<quint64>(value, object.data() + 9);
    return nodeFromBinaryObject(object);
}

// The exact stored seconds of a date node. libplist hands them out only as whole seconds and
// microseconds, both cut to 32 bits: a whole number of seconds in that range (every date of the
// XML form, which has no fractions, until 2069) is taken when a date node made of it compares
// equal to the node, bit for bit; any other is read back from its one-object binary form.
bool dateNodeSeconds(plist_t node, double *seconds)
{
    int32_t wholeSeconds = 0;
    int32_t microseconds = 0;
    plist_get_date_val(node, &wholeSeconds, &microseconds);
    if (microseconds == 0) {
        const Node whole(plist_new_date(wholeSeconds, 0));
        if (whole && plist_compare_node_value(node, whole.get())) {
            *seconds = double(wholeSeconds);
            return true;
        }
    }
    Node copy(plist_copy(node));
    char *bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(copy.get(), &bin, &length);
    const bool ok = bin && length >= 17 && static_cast<unsigned char>(bin[8]) == 0x33;
    if (ok)
        *seconds = std::bit_cast<double>(qFromBigEndian<quint64>(bin + 9));
    if (bin)
        plist_to_bin_free(bin);
    return ok;
}

// True when an integer node holds an unsigned value above INT64_MAX rather than a negative
// one: libplist marks those with a 16-byte length, which plist_compare_node_value compares.
bool isWideUnsigned(plist_t node, quint64 value)
{
    Node narrow(plist_new_uint(value));
    return !plist_compare_node_value(node, narrow.get());
}

QVariant integerVariant(quint64 value, bool wide)
{
    if (wide && value > kInt64Max)
        return QVariant::fromValue<qulonglong>(value);
    return QVariant::fromValue<qlonglong>(static_cast<qint64>(value));
}

bool decodeUtf8(const char *p, std::size_t length, QString *out)
{
    if (length > 0 && std::memchr(p, '\0', length))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    *out = decoder.decode(QByteArrayView(p, static_cast<qsizetype>(length)));
    return !decoder.hasError();
}

bool encodeUtf8(const QString &s, QByteArray *out)
{
    if (s.contains(QChar(u'\0')))
        return false;
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless | QStringEncoder::Flag::ConvertInitialBom);
    *out = encoder.encode(s);
    return !encoder.hasError();
}

// Calls visit(key, value) for each item of a dictionary node, in order, while it answers
// true; answers whether every item was visited.
template<typename Visit>
bool forEachItem(plist_t dict, Visit visit)
{
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(dict, &it);
    if (!it)
        return true;
    const std::unique_ptr<void, void (*)(void *)> iterGuard(it, std::free);
    for (;;) {
        char *rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, it, &rawKey, &value);
        const MallocString key(rawKey);
        if (!value)
            return true;
        if (!visit(key.get(), value))
            return false;
    }
}

// ---- libplist -> Qt ----

QVariant fromNode(plist_t node, int depth, QString *error);

QVariant fromDict(plist_t node, int depth, QString *error)
{
    QVariantMap map;
    const bool complete = forEachItem(node, [&](const char *key, plist_t value) {
        QString name;
        if (!key || !decodeUtf8(key, std::strlen(key), &name)) {
            setError(error, QStringLiteral("property list has a dictionary key that is not valid UTF-8"));
            return false;
        }
        QVariant v = fromNode(value, depth, error);
        if (!v.isValid())
            return false;
        map.insert(name, v);
        return true;
    });
    return complete ? QVariant(map) : QVariant();
}

QVariant fromArray(plist_t node, int depth, QString *error)
{
    QVariantList list;
    const uint32_t size = plist_array_get_size(node);
    list.reserve(size);
    for (uint32_t i = 0; i < size; ++i) {
        QVariant v = fromNode(plist_array_get_item(node, i), depth, error);
        if (!v.isValid())
            return {};
        list.append(v);
    }
    return QVariant(list);
}

QVariant fromString(const char *p, std::size_t length, QString *error)
{
    QString s;
    if (!p || !decodeUtf8(p, length, &s)) {
        setError(error, QStringLiteral("property list has a string that is not valid UTF-8 or holds NUL"));
        return {};
    }
    return QVariant(s);
}

QVariant fromNode(plist_t node, int depth, QString *error)
{
    if (!node) {
        setError(error, QStringLiteral("property list has a missing value"));
        return {};
    }
    switch (plist_get_node_type(node)) {
    case PLIST_DICT:
    case PLIST_ARRAY:
        if (depth >= kMaxDepth) {
            setError(error, QStringLiteral("property list nests deeper than %1 levels").arg(kMaxDepth));
            return {};
        }
        return plist_get_node_type(node) == PLIST_DICT ? fromDict(node, depth + 1, error)
                                                       : fromArray(node, depth + 1, error);
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Only a value above INT64_MAX may be unsigned rather than negative; asking the node
        // costs a node of its own, so smaller values skip it.
        return integerVariant(u, u > kInt64Max && isWideUnsigned(node, u));
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return QVariantMap{{QStringLiteral("CF$UID"), integerVariant(u, true)}};
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *p = plist_get_string_ptr(node, &length);
        return fromString(p, length, error);
    }
    case PLIST_KEY: { // a <key> outside a dictionary: read as the string it spells
        char *raw = nullptr;
        plist_get_key_val(node, &raw);
        const MallocString key(raw);
        return fromString(key.get(), key ? std::strlen(key.get()) : 0, error);
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *p = plist_get_data_ptr(node, &length);
        return QVariant(QByteArray(p, p ? static_cast<qsizetype>(length) : 0));
    }
    case PLIST_DATE: {
        double seconds = 0;
        QDateTime date;
        if (dateNodeSeconds(node, &seconds))
            date = dateFromSecondsSinceReferenceDate(seconds);
        if (!date.isValid() || date < earliestDate() || date > latestDate()) {
            setError(error, QStringLiteral("property list has a date that is not a number or lies outside years 1-9999"));
            return {};
        }
        return QVariant(date);
    }
    case PLIST_NONE:
        break;
    }
    setError(error, QStringLiteral("property list has a value of unknown type"));
    return {};
}

// ---- Qt -> libplist (the binary form) ----

Node toNode(const QVariant &value, int depth, QString *error);

bool checkDepth(int depth, QString *error)
{
    if (depth < kMaxDepth)
        return true;
    setError(error, QStringLiteral("value nests deeper than %1 levels").arg(kMaxDepth));
    return false;
}

Node toDict(const QVariantMap &map, int depth, QString *error)
{
    Node dict(plist_new_dict());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QByteArray key;
        if (!encodeUtf8(it.key(), &key)) {
            setError(error, QStringLiteral("dictionary key holds NUL or a lone surrogate"));
            return {};
        }
        Node child = toNode(it.value(), depth, error);
        if (!child)
            return {};
        plist_dict_set_item(dict.get(), key.constData(), child.release());
    }
    return dict;
}

template<typename List>
Node toArray(const List &list, int depth, QString *error)
{
    Node array(plist_new_array());
    for (const auto &item : list) {
        Node child = toNode(QVariant(item), depth, error);
        if (!child)
            return {};
        plist_array_append_item(array.get(), child.release());
    }
    return array;
}

Node toDate(const QDateTime &date, QString *error)
{
    if (!date.isValid() || date < earliestDate() || date > latestDate()) {
        setError(error, QStringLiteral("date is invalid or lies outside years 1-9999"));
        return {};
    }
    Node node = newDateNode(secondsSinceReferenceDate(date));
    if (!node)
        setError(error, QStringLiteral("libplist could not make a date value"));
    return node;
}

Node toNode(const QVariant &value, int depth, QString *error)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Node(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::LongLong:
        // Two's complement in a 64-bit node: libplist writes it back as a signed integer.
        return Node(plist_new_uint(static_cast<uint64_t>(value.toLongLong())));
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        Node node = newUnsignedNode(value.toULongLong());
        if (!node)
            setError(error, QStringLiteral("libplist could not make an integer value"));
        return node;
    }
    case QMetaType::Double:
        return Node(plist_new_real(value.toDouble()));
    case QMetaType::QString: {
        QByteArray utf8;
        if (!encodeUtf8(value.toString(), &utf8)) {
            setError(error, QStringLiteral("string holds NUL or a lone surrogate"));
            return {};
        }
        return Node(plist_new_string(utf8.constData()));
    }
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return Node(plist_new_data(data.constData(), static_cast<uint64_t>(data.size())));
    }
    case QMetaType::QDateTime:
        return toDate(value.toDateTime(), error);
    case QMetaType::QVariantMap:
        if (!checkDepth(depth, error))
            return {};
        return toDict(value.toMap(), depth + 1, error);
    case QMetaType::QVariantHash: {
        if (!checkDepth(depth, error))
            return {};
        const QVariantHash hash = value.toHash();
        QVariantMap sorted; // written in key order, so the output does not depend on hashing
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            sorted.insert(it.key(), it.value());
        return toDict(sorted, depth + 1, error);
    }
    case QMetaType::QVariantList:
        if (!checkDepth(depth, error))
            return {};
        return toArray(value.toList(), depth + 1, error);
    case QMetaType::QStringList:
        if (!checkDepth(depth, error))
            return {};
        return toArray(value.toStringList(), depth + 1, error);
    default:
        break;
    }
    setError(error, value.isValid() ? QStringLiteral("value of type %1 has no property-list form")
                                          .arg(QString::fromLatin1(value.typeName()))
                                    : QStringLiteral("an invalid value has no property-list form"));
    return {};
}

// ---- Qt -> XML text, written directly ----

// The XML form is written straight from the Qt values, in the layout libplist gives its own
// XML (a tab per level, base64 lines of 76 characters less 8 per level down to 12), with the
// three touches other readers need (a carriage return as "&#13;", four-digit years, -0.0 with
// its sign): a version list is written on every upload, and a tree of libplist nodes per list
// cost more than the file's own write. Binary lists still go through libplist.
class XmlWriter {
public:
    explicit XmlWriter(QString *error) : _error(error) { _out.reserve(2048); }

    QByteArray write(const QVariant &value)
    {
        _out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                "<plist version=\"1.0\">\n";
        if (!value_(value, 0))
            return {};
        _out += "</plist>\n";
        return _out;
    }

private:
    void indent(int depth) { _out.append(depth, '\t'); }

    // Text of a string or key: '&', '<' and '>' escaped, a carriage return as a character
    // reference (an XML reader turns a raw one into a line feed).
    bool text(const QString &s)
    {
        // ASCII without markup (every key, most values) is its own UTF-8 and is copied as it is,
        // without an encoder and a buffer of its own.
        const auto plain = [](QChar c) {
            const char16_t u = c.unicode();
            return u < 0x80 && u != 0 && u != '&' && u != '<' && u != '>' && u != '\r';
        };
        if (std::all_of(s.cbegin(), s.cend(), plain)) {
            const qsizetype at = _out.size();
            _out.resize(at + s.size());
            std::transform(s.cbegin(), s.cend(), _out.data() + at, [](QChar c) { return char(c.unicode()); });
            return true;
        }
        QByteArray utf8;
        if (!encodeUtf8(s, &utf8)) {
            setError(_error, QStringLiteral("string holds NUL or a lone surrogate"));
            return false;
        }
        // Runs without markup are copied whole.
        const char *at = utf8.constData();
        const char *const end = at + utf8.size();
        for (const char *run = at; at != end; ++at) {
            const char *reference = nullptr;
            switch (*at) {
            case '&': reference = "&amp;"; break;
            case '<': reference = "&lt;"; break;
            case '>': reference = "&gt;"; break;
            case '\r': reference = "&#13;"; break;
            default: break;
            }
            if (reference) {
                _out.append(run, at - run);
                _out += reference;
                run = at + 1;
            }
            if (at + 1 == end)
                _out.append(run, end - run);
        }
        return true;
    }

    void element(int depth, const char *tag, QByteArrayView body)
    {
        indent(depth);
        _out += '<';
        _out += tag;
        _out += '>';
        _out += body;
        _out += "</";
        _out += tag;
        _out += ">\n";
    }

    void real(int depth, double d)
    {
        char number[40];
        if (std::isnan(d))
            std::strcpy(number, "nan");
        else if (std::isinf(d))
            std::strcpy(number, d < 0 ? "-infinity" : "+infinity");
        else if (d == 0)
            std::strcpy(number, std::signbit(d) ? "-0.0" : "0.0");
        else // as "%.17g" in the C locale, whatever the thread's: every double reads back as itself
            *std::to_chars(number, number + sizeof number - 1, d, std::chars_format::general, 17).ptr = '\0';
        element(depth, "real", number);
    }

    bool date(int depth, const QDateTime &date)
    {
        if (!date.isValid() || date < earliestDate() || date > latestDate()) {
            setError(_error, QStringLiteral("date is invalid or lies outside years 1-9999"));
            return false;
        }
        // Whole seconds, rounding towards the past, as a UTC calendar date (proleptic Gregorian).
        const qint64 ms = date.toMSecsSinceEpoch();
        const qint64 seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
        const qint64 days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
        const qint64 secondOfDay = seconds - days * 86400;
        const qint64 z = days + 719468;
        const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
        const qint64 dayOfEra = z - era * 146097;
        const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const qint64 mp = (5 * dayOfYear + 2) / 153;
        const qint64 day = dayOfYear - (153 * mp + 2) / 5 + 1;
        const qint64 month = mp < 10 ? mp + 3 : mp - 9;
        const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
        char stamp[] = "0000-00-00T00:00:00Z";
        const auto digits = [&stamp](int at, qint64 value, int count) {
            for (int i = count - 1; i >= 0; --i, value /= 10)
                stamp[at + i] = char('0' + value % 10);
        };
        digits(0, year, 4);
        digits(5, month, 2);
        digits(8, day, 2);
        digits(11, secondOfDay / 3600, 2);
        digits(14, secondOfDay / 60 % 60, 2);
        digits(17, secondOfDay % 60, 2);
        element(depth, "date", stamp);
        return true;
    }

    void data(int depth, const QByteArray &bytes)
    {
        indent(depth);
        _out += "<data>\n";
        const int level = std::min(depth, 8);
        const qsizetype width = 76 - 8 * level;
        const QByteArray encoded = bytes.toBase64();
        for (qsizetype at = 0; at < encoded.size(); at += width) {
            indent(level);
            _out += QByteArrayView(encoded).sliced(at, std::min(width, encoded.size() - at));
            _out += '\n';
        }
        indent(depth);
        _out += "</data>\n";
    }

    template<typename Items, typename Visit>
    bool container(int depth, const char *tag, const Items &items, Visit visit)
    {
        if (depth >= kMaxDepth) {
            setError(_error, QStringLiteral("value nests deeper than %1 levels").arg(kMaxDepth));
            return false;
        }
        indent(depth);
        if (items.isEmpty()) {
            _out += '<';
            _out += tag;
            _out += "/>\n";
            return true;
        }
        _out += '<';
        _out += tag;
        _out += ">\n";
        for (auto it = items.cbegin(); it != items.cend(); ++it) {
            if (!visit(it))
                return false;
        }
        indent(depth);
        _out += "</";
        _out += tag;
        _out += ">\n";
        return true;
    }

    bool dictionary(int depth, const QVariantMap &map)
    {
        return container(depth, "dict", map, [&](QVariantMap::const_iterator it) {
            indent(depth + 1);
            _out += "<key>";
            if (!text(it.key())) {
                setError(_error, QStringLiteral("dictionary key holds NUL or a lone surrogate"));
                return false;
            }
            _out += "</key>\n";
            return value_(it.value(), depth + 1);
        });
    }

    template<typename List>
    bool array(int depth, const List &list)
    {
        return container(depth, "array", list, [&](typename List::const_iterator it) { return value_(QVariant(*it), depth + 1); });
    }

    bool value_(const QVariant &value, int depth)
    {
        char number[24];
        switch (value.typeId()) {
        case QMetaType::Bool:
            indent(depth);
            _out += value.toBool() ? "<true/>\n" : "<false/>\n";
            return true;
        case QMetaType::Int:
        case QMetaType::LongLong:
            element(depth, "integer", QByteArrayView(number, std::to_chars(number, number + sizeof number, value.toLongLong()).ptr));
            return true;
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            element(depth, "integer", QByteArrayView(number, std::to_chars(number, number + sizeof number, value.toULongLong()).ptr));
            return true;
        case QMetaType::Double:
            real(depth, value.toDouble());
            return true;
        case QMetaType::QString:
            indent(depth);
            _out += "<string>";
            if (!text(value.toString()))
                return false;
            _out += "</string>\n";
            return true;
        case QMetaType::QByteArray:
            data(depth, value.toByteArray());
            return true;
        case QMetaType::QDateTime:
            return date(depth, value.toDateTime());
        case QMetaType::QVariantMap:
            return dictionary(depth, value.toMap());
        case QMetaType::QVariantHash: {
            const QVariantHash hash = value.toHash();
            QVariantMap sorted; // written in key order, so the output does not depend on hashing
            for (auto it = hash.cbegin(); it != hash.cend(); ++it)
                sorted.insert(it.key(), it.value());
            return dictionary(depth, sorted);
        }
        case QMetaType::QVariantList:
            return array(depth, value.toList());
        case QMetaType::QStringList:
            return array(depth, value.toStringList());
        default:
            break;
        }
        setError(_error, value.isValid() ? QStringLiteral("value of type %1 has no property-list form")
                                               .arg(QString::fromLatin1(value.typeName()))
                                         : QStringLiteral("an invalid value has no property-list form"));
        return false;
    }

    QString *_error;
    QByteArray _out;
};

// The bytes libplist is to parse, once the scan allows them: the input itself, or a patched
// copy, scanned again because a patch could change a binary object that overlaps another.
std::optional<QByteArray> checkedInput(QByteArrayView view, bool binary, QString *error)
{
    const auto scan = binary ? detail::scanBinary : detail::scanXml;
    detail::Patches patches;
    if (!scan(view, error, &patches))
        return std::nullopt;
    QByteArray input = detail::patched(view, patches);
    if (patches.empty())
        return input;
    patches.clear();
    if (!scan(input, error, &patches))
        return std::nullopt;
    if (!patches.empty()) {
        setError(error, QStringLiteral("malformed property list: values overlap"));
        return std::nullopt;
    }
    return input;
}

} // namespace

QVariant read(const QByteArray &bytes, QString *error)
{
    const CLocaleScope cLocale;
    if (bytes.isEmpty()) {
        setError(error, QStringLiteral("property list is empty"));
        return {};
    }
    if (bytes.size() > kMaxInputBytes) {
        setError(error, QStringLiteral("property list is larger than %1 bytes").arg(kMaxInputBytes));
        return {};
    }
    const bool binary = plist_is_binary(bytes.constData(), static_cast<uint32_t>(bytes.size()));
    QByteArrayView view(bytes);
    if (!binary && view.startsWith("\xEF\xBB\xBF")) // libplist does not skip a UTF-8 byte-order mark
        view = view.sliced(3);
    // A list in the writer's own layout (every version list) is read without libplist.
    if (!binary) {
        if (std::optional<QVariant> own = detail::readOwnLayout(view))
            return *std::move(own);
    }
    const std::optional<QByteArray> input = checkedInput(view, binary, error);
    if (!input)
        return {};
    const auto length = static_cast<uint32_t>(input->size());
    plist_t root = nullptr;
    if (binary)
        plist_from_bin(input->constData(), length, &root);
    else
        plist_from_xml(input->constData(), length, &root);
    if (!root) {
        setError(error, binary ? QStringLiteral("malformed binary property list") : QStringLiteral("malformed XML property list"));
        return {};
    }
    const Node owner(root);
    return fromNode(root, 0, error);
}

QVariantMap readDictionary(const QByteArray &bytes, QString *error)
{
    const QVariant v = read(bytes, error);
    if (!v.isValid())
        return {};
    if (v.typeId() != QMetaType::QVariantMap) {
        setError(error, QStringLiteral("property list root is not a dictionary"));
        return {};
    }
    return v.toMap();
}

QByteArray write(const QVariant &value, Format format, QString *error)
{
    if (format == Format::Xml)
        return XmlWriter(error).write(value);
    const CLocaleScope cLocale;
    const Node root = toNode(value, 0, error);
    if (!root)
        return {};
    char *out = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &out, &length);
    if (!out || length == 0) {
        setError(error, QStringLiteral("libplist could not serialise the value"));
        if (out)
            plist_to_bin_free(out);
        return {};
    }
    QByteArray bytes(out, static_cast<qsizetype>(length));
    plist_to_bin_free(out);
    return bytes;
}

QVariant readFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        return {};
    }
    // Refuse an oversized file before reading it, and size the read from the file, not the limit.
    const qint64 size = file.size();
    if (size > kMaxInputBytes) {
        setError(error, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxInputBytes));
        return {};
    }
    const QByteArray bytes = size > 0 ? file.read(size) : file.readAll();
    if (file.error() != QFileDevice::NoError) {
        setError(error, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return {};
    }
    QString why;
    QVariant v = read(bytes, &why);
    if (!v.isValid())
        setError(error, QStringLiteral("%1: %2").arg(path, why));
    return v;
}

QVariantMap readDictionaryFile(const QString &path, QString *error)
{
    const QVariant v = readFile(path, error);
    if (!v.isValid())
        return {};
    if (v.typeId() != QMetaType::QVariantMap) {
        setError(error, QStringLiteral("%1: property list root is not a dictionary").arg(path));
        return {};
    }
    return v.toMap();
}

bool writeFile(const QString &path, const QVariant &value, QString *error)
{
    QString why;
    const QByteArray bytes = write(value, Format::Xml, &why);
    if (!bytes.isEmpty() && detail::replaceFile(path, bytes, &why))
        return true;
    setError(error, QStringLiteral("cannot write %1: %2").arg(path, why));
    return false;
}

} // namespace platform::plist
