#include "platform/plist/InputScan.h"

#include "platform/plist/PropertyList.h"

#include <cstdint>
#include <vector>

namespace platform::plist::detail {

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool startsWithAt(QByteArrayView bytes, qsizetype at, QByteArrayView prefix)
{
    return bytes.size() - at >= prefix.size() && bytes.sliced(at, prefix.size()) == prefix;
}

// Index just past the first `terminator` at or after `from`, skipping double-quoted runs when
// asked (as libplist does inside tags and processing instructions); -1 when there is none.
qsizetype skipPast(QByteArrayView bytes, qsizetype from, QByteArrayView terminator, bool skipQuotes)
{
    for (qsizetype i = from; i < bytes.size(); ++i) {
        if (skipQuotes && bytes[i] == '"') {
            const qsizetype close = bytes.indexOf('"', i + 1);
            if (close < 0)
                return -1;
            i = close;
            continue;
        }
        if (startsWithAt(bytes, i, terminator))
            return i + terminator.size();
    }
    return -1;
}

quint64 readBigEndian(const char *p, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

} // namespace

bool scanXml(QByteArrayView bytes, QString *error)
{
    if (bytes.contains('\0'))
        return fail(error, QStringLiteral("XML property list contains a NUL byte"));

    // The <plist> element and a leaf element may sit around kMaxDepth containers.
    constexpr int kMaxElementDepth = kMaxDepth + 2;
    int depth = 0;
    qint64 elements = 0;
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '<') {
            ++i;
            continue;
        }
        qsizetype next = -1;
        if (startsWithAt(bytes, i, "<!--")) {
            next = skipPast(bytes, i + 4, "-->", false);
            if (next < 0)
                return fail(error, QStringLiteral("XML property list has an unterminated comment"));
        } else if (startsWithAt(bytes, i, "<![CDATA[")) {
            next = skipPast(bytes, i + 9, "]]>", false);
            if (next < 0)
                return fail(error, QStringLiteral("XML property list has an unterminated CDATA section"));
        } else if (startsWithAt(bytes, i, "<?")) {
            next = skipPast(bytes, i + 2, "?>", true);
            if (next < 0)
                return fail(error, QStringLiteral("XML property list has an unterminated processing instruction"));
        } else if (startsWithAt(bytes, i, "<!DOCTYPE")) {
            // Only the external form is accepted: an internal subset can declare entities.
            for (qsizetype k = i + 9; next < 0; ++k) {
                if (k >= bytes.size())
                    return fail(error, QStringLiteral("XML property list has an unterminated DOCTYPE"));
                if (bytes[k] == '"') {
                    const qsizetype close = bytes.indexOf('"', k + 1);
                    if (close < 0)
                        return fail(error, QStringLiteral("XML property list has an unterminated DOCTYPE"));
                    k = close;
                } else if (bytes[k] == '[') {
                    return fail(error, QStringLiteral("XML property list declares a DOCTYPE internal subset, which is not accepted"));
                } else if (bytes[k] == '>') {
                    next = k + 1;
                }
            }
        } else if (startsWithAt(bytes, i, "<!")) {
            return fail(error, QStringLiteral("XML property list contains a markup declaration (such as an entity), which is not accepted"));
        } else {
            // A tag: find its '>' outside double quotes; a '<' first means a broken tag.
            qsizetype k = i + 1;
            for (; k < bytes.size() && bytes[k] != '>'; ++k) {
                if (bytes[k] == '<')
                    return fail(error, QStringLiteral("XML property list has a malformed tag"));
                if (bytes[k] == '"') {
                    k = bytes.indexOf('"', k + 1);
                    if (k < 0)
                        break;
                }
            }
            if (k < 0 || k >= bytes.size())
                return fail(error, QStringLiteral("XML property list has an unterminated tag"));
            const bool closing = i + 1 < bytes.size() && bytes[i + 1] == '/';
            const bool empty = bytes[k - 1] == '/';
            if (closing) {
                if (depth > 0)
                    --depth;
            } else {
                if (!empty && ++depth > kMaxElementDepth)
                    return fail(error, QStringLiteral("XML property list nests deeper than %1 levels").arg(kMaxDepth));
                if (++elements > kMaxObjects)
                    return fail(error, QStringLiteral("XML property list holds more than %1 objects").arg(kMaxObjects));
            }
            next = k + 1;
        }
        i = next;
    }
    return true;
}

bool scanBinary(QByteArrayView bytes, QString *error)
{
    const auto malformed = [error](const QString &why) {
        return fail(error, QStringLiteral("malformed binary property list: ") + why);
    };
    constexpr qsizetype kHeaderSize = 8;
    constexpr qsizetype kTrailerSize = 32;
    const qsizetype size = bytes.size();
    if (size < kHeaderSize + kTrailerSize + 1)
        return malformed(QStringLiteral("too short"));

    const char *data = bytes.data();
    const char *trailer = data + size - kTrailerSize;
    const int offsetSize = static_cast<unsigned char>(trailer[6]);
    const int refSize = static_cast<unsigned char>(trailer[7]);
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 root = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    const auto objectsEnd = static_cast<quint64>(size - kTrailerSize);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return malformed(QStringLiteral("bad integer sizes in the trailer"));
    if (tableOffset < kHeaderSize || tableOffset >= objectsEnd)
        return malformed(QStringLiteral("offset table out of range"));
    if (objectCount == 0 || objectCount > (objectsEnd - tableOffset) / static_cast<quint64>(offsetSize))
        return malformed(QStringLiteral("object count does not fit the offset table"));
    if (root >= objectCount)
        return malformed(QStringLiteral("root object out of range"));

    struct Frame {
        quint64 object;
        quint64 refsAt;  // byte position of the first reference
        quint64 refs;    // number of references (a dictionary's keys, then its values)
        quint64 next;    // index of the next reference to follow
    };
    std::vector<Frame> stack;
    std::vector<bool> onPath(objectCount, false);
    qint64 visited = 0;

    // Reads an object's length: the low nibble of its marker, or an integer object after it.
    const auto readLength = [&](quint64 offset, quint64 *length, quint64 *pos) -> bool {
        *length = static_cast<unsigned char>(data[offset]) & 0x0F;
        *pos = offset + 1;
        if (*length != 0x0F)
            return true;
        if (*pos >= tableOffset)
            return malformed(QStringLiteral("truncated object"));
        const auto lengthMarker = static_cast<unsigned char>(data[*pos]);
        const int width = 1 << (lengthMarker & 0x0F);
        if ((lengthMarker & 0xF0) != 0x10 || width > 8 || tableOffset - *pos - 1 < static_cast<quint64>(width))
            return malformed(QStringLiteral("bad object length"));
        *length = readBigEndian(data + *pos + 1, width);
        *pos += 1 + width;
        return true;
    };

    // libplist 2.2 aborts on an assertion when a dictionary key holds NUL, so strings are
    // checked here, each object once however often it is referenced.
    std::vector<bool> stringChecked(objectCount, false);
    const auto checkString = [&](quint64 object, quint64 offset, int unitSize) -> bool {
        if (stringChecked[object])
            return true;
        stringChecked[object] = true;
        quint64 units = 0, pos = 0;
        if (!readLength(offset, &units, &pos))
            return false;
        if (units > (tableOffset - pos) / static_cast<quint64>(unitSize))
            return malformed(QStringLiteral("string extends past the object table"));
        for (quint64 i = 0; i < units; ++i) {
            const char *unit = data + pos + i * unitSize;
            if (unit[0] == '\0' && (unitSize == 1 || unit[1] == '\0'))
                return fail(error, QStringLiteral("binary property list has a string holding NUL"));
        }
        return true;
    };

    // Checks one object and, for a container, pushes it; answers false on error.
    const auto enter = [&](quint64 object) -> bool {
        if (++visited > kMaxObjects)
            return fail(error, QStringLiteral("binary property list expands to more than %1 objects").arg(kMaxObjects));
        const quint64 offset = readBigEndian(data + tableOffset + object * offsetSize, offsetSize);
        if (offset < kHeaderSize || offset >= tableOffset)
            return malformed(QStringLiteral("object offset out of range"));
        const int kind = static_cast<unsigned char>(data[offset]) >> 4;
        if (kind == 0x5 || kind == 0x6) // ASCII, UTF-16
            return checkString(object, offset, kind == 0x5 ? 1 : 2);
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD)
            return true; // another scalar: libplist checks its contents
        quint64 count = 0, pos = 0;
        if (!readLength(offset, &count, &pos))
            return false;
        const quint64 perEntry = kind == 0xD ? 2 : 1;
        if (count > (tableOffset - pos) / static_cast<quint64>(refSize) / perEntry)
            return malformed(QStringLiteral("container extends past the object table"));
        if (onPath[object])
            return malformed(QStringLiteral("container contains itself"));
        if (stack.size() >= static_cast<std::size_t>(kMaxDepth))
            return fail(error, QStringLiteral("binary property list nests deeper than %1 levels").arg(kMaxDepth));
        onPath[object] = true;
        stack.push_back(Frame{object, pos, count * perEntry, 0});
        return true;
    };

    if (!enter(root))
        return false;
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == top.refs) {
            onPath[top.object] = false;
            stack.pop_back();
            continue;
        }
        const quint64 ref = readBigEndian(data + top.refsAt + top.next * refSize, refSize);
        ++top.next;
        if (ref >= objectCount)
            return malformed(QStringLiteral("object reference out of range"));
        if (!enter(ref)) // may grow the stack: `top` is not used after this
            return false;
    }
    return true;
}

} // namespace platform::plist::detail
