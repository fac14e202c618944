#include "platform/plist/PropertyList.h"

#include "platform/core/Identifiers.h"
#include "platform/plist/InputScan.h"
#include "platform/plist/ReplaceFile.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimeZone>
#include <QtEndian>

#include <plist/plist.h>

#include <bit>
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

// The exact stored seconds of a date node, read back from its one-object binary form.
bool dateNodeSeconds(plist_t node, double *seconds)
{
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

// ---- Qt -> libplist ----

// The signs of the zero reals under a node, in the order libplist writes them.
void collectZeroSigns(plist_t node, std::vector<bool> *negative)
{
    switch (plist_get_node_type(node)) {
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        if (d == 0)
            negative->push_back(std::signbit(d));
        break;
    }
    case PLIST_ARRAY:
        for (uint32_t i = 0, size = plist_array_get_size(node); i < size; ++i)
            collectZeroSigns(plist_array_get_item(node, i), negative);
        break;
    case PLIST_DICT:
        forEachItem(node, [negative](const char *, plist_t value) {
            collectZeroSigns(value, negative);
            return true;
        });
        break;
    default:
        break;
    }
}

// libplist formats a date's year with "%Y", which gives 999 where readers require 0999.
void padYears(QByteArray *xml)
{
    static constexpr QByteArrayView kDate("<date>");
    for (qsizetype at = xml->indexOf(kDate); at >= 0; at = xml->indexOf(kDate, at + 1)) {
        const qsizetype year = at + kDate.size();
        const qsizetype digits = xml->indexOf('-', year) - year;
        if (digits > 0 && digits < 4)
            xml->insert(year, QByteArray(4 - digits, '0'));
    }
}

// libplist writes every zero real "0.0"; the negative ones, found in the node tree in the
// same order, get their sign back.
void signNegativeZeros(QByteArray *xml, plist_t root)
{
    static constexpr QByteArrayView kZero("<real>0.0</real>");
    static constexpr qsizetype kSignAt = QByteArrayView("<real>").size();
    if (!xml->contains(kZero))
        return;
    std::vector<bool> negative;
    collectZeroSigns(root, &negative);
    std::vector<qsizetype> zeros;
    for (qsizetype at = xml->indexOf(kZero); at >= 0; at = xml->indexOf(kZero, at + kZero.size()))
        zeros.push_back(at);
    for (std::size_t i = std::min(zeros.size(), negative.size()); i-- > 0;) // back to front: earlier places stay put
        if (negative[i])
            xml->insert(zeros[i] + kSignAt, '-');
}

// libplist's XML needs three touches before other readers read what was meant: a carriage
// return in a string becomes a character reference, which an XML reader keeps (it turns a raw
// one into a line feed), years get four digits and negative zeros their sign. Text found by
// its markup is never inside a string, where libplist escapes '<'.
void finishXml(QByteArray *xml, plist_t root)
{
    xml->replace("\r", "&#13;"); // only strings can hold one
    padYears(xml);
    signNegativeZeros(xml, root);
}

Node toNode(const QVariant &value, Format format, int depth, QString *error);

bool checkDepth(int depth, QString *error)
{
    if (depth < kMaxDepth)
        return true;
    setError(error, QStringLiteral("value nests deeper than %1 levels").arg(kMaxDepth));
    return false;
}

Node toDict(const QVariantMap &map, Format format, int depth, QString *error)
{
    Node dict(plist_new_dict());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QByteArray key;
        if (!encodeUtf8(it.key(), &key)) {
            setError(error, QStringLiteral("dictionary key holds NUL or a lone surrogate"));
            return {};
        }
        Node child = toNode(it.value(), format, depth, error);
        if (!child)
            return {};
        plist_dict_set_item(dict.get(), key.constData(), child.release());
    }
    return dict;
}

template<typename List>
Node toArray(const List &list, Format format, int depth, QString *error)
{
    Node array(plist_new_array());
    for (const auto &item : list) {
        Node child = toNode(QVariant(item), format, depth, error);
        if (!child)
            return {};
        plist_array_append_item(array.get(), child.release());
    }
    return array;
}

Node toDate(const QDateTime &date, Format format, QString *error)
{
    if (!date.isValid() || date < earliestDate() || date > latestDate()) {
        setError(error, QStringLiteral("date is invalid or lies outside years 1-9999"));
        return {};
    }
    double seconds = secondsSinceReferenceDate(date);
    if (format == Format::Xml) // libplist would truncate towards 2001; keep the whole second
        seconds = std::floor(seconds);
    Node node = newDateNode(seconds);
    if (!node)
        setError(error, QStringLiteral("libplist could not make a date value"));
    return node;
}

Node toNode(const QVariant &value, Format format, int depth, QString *error)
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
        return toDate(value.toDateTime(), format, error);
    case QMetaType::QVariantMap:
        if (!checkDepth(depth, error))
            return {};
        return toDict(value.toMap(), format, depth + 1, error);
    case QMetaType::QVariantHash: {
        if (!checkDepth(depth, error))
            return {};
        const QVariantHash hash = value.toHash();
        QVariantMap sorted; // written in key order, so the output does not depend on hashing
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            sorted.insert(it.key(), it.value());
        return toDict(sorted, format, depth + 1, error);
    }
    case QMetaType::QVariantList:
        if (!checkDepth(depth, error))
            return {};
        return toArray(value.toList(), format, depth + 1, error);
    case QMetaType::QStringList:
        if (!checkDepth(depth, error))
            return {};
        return toArray(value.toStringList(), format, depth + 1, error);
    default:
        break;
    }
    setError(error, value.isValid() ? QStringLiteral("value of type %1 has no property-list form")
                                          .arg(QString::fromLatin1(value.typeName()))
                                    : QStringLiteral("an invalid value has no property-list form"));
    return {};
}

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
    const CLocaleScope cLocale;
    const Node root = toNode(value, format, 0, error);
    if (!root)
        return {};
    char *out = nullptr;
    uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(root.get(), &out, &length);
    else
        plist_to_xml(root.get(), &out, &length);
    if (!out || length == 0) {
        setError(error, QStringLiteral("libplist could not serialise the value"));
        if (out)
            format == Format::Binary ? plist_to_bin_free(out) : plist_to_xml_free(out);
        return {};
    }
    QByteArray bytes(out, static_cast<qsizetype>(length));
    format == Format::Binary ? plist_to_bin_free(out) : plist_to_xml_free(out);
    if (format == Format::Xml)
        finishXml(&bytes, root.get());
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
