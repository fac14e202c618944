/*
 * Reads XML property lists written in one fixed layout straight into a QVariant tree, in a single
 * forward pass over the bytes. readOwnLayout checks the size and hands the input to a Reader,
 * whose document() matches the prologue and then lets value() call itself for nested containers.
 * The parsing methods share one cursor and one object count, and the first mismatch ends the whole
 * read with nullopt. That answer only says the input is outside this layout or its limits; it
 * gives no reason and does not mean the list is invalid.
 */
#include "platform/plist/OwnLayout.h"

#include "platform/core/Identifiers.h"
#include "platform/plist/PropertyList.h"

#include <QDate>
#include <QDateTime>
#include <QStringDecoder>

#include <cstring>
#include <limits>

namespace platform::plist::detail {

namespace {

// Well inside the general reader's limits, so that no list it refuses for its depth or size is
// read here.
constexpr int kOwnMaxDepth = 64;
constexpr qint64 kOwnMaxObjects = kMaxObjects / 2;

// Holds pointers into the caller's bytes, so these must outlive it. An instance serves one
// document() call: a failed method may leave the cursor midway, and nothing rewinds it.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : _p(bytes.data()), _end(bytes.data() + bytes.size()) {}

    std::optional<QVariant> document()
    {
        if (!take("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"))
            return std::nullopt;
        skipSpace();
        if (!take("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"))
            return std::nullopt;
        skipSpace();
        if (!take("<plist version=\"1.0\">"))
            return std::nullopt;
        // The plist element counts as an object too, as it does in scanXml, so the two totals are
        // comparable. A dictionary with one string entry costs 4: plist, dict, key and string.
        ++_objects;
        skipSpace();
        QVariant root;
        if (!value(&root, 0))
            return std::nullopt;
        skipSpace();
        if (!take("</plist>"))
            return std::nullopt;
        skipSpace();
        // Anything but white space after the closing tag, even a comment, refuses the document.
        if (_p != _end)
            return std::nullopt;
        return root;
    }

private:
    void skipSpace()
    {
        // A carriage return is not skipped, so a file with CRLF line ends is refused at the next
        // tag.
        while (_p != _end && (*_p == ' ' || *_p == '\t' || *_p == '\n'))
            ++_p;
    }

    // Moves the cursor only on a full match, which is what lets value() try one tag after another
    // from the same position. N counts the literal's closing NUL, hence the N - 1.
    template<std::size_t N>
    bool take(const char (&literal)[N])
    {
        constexpr std::size_t length = N - 1;
        if (std::size_t(_end - _p) < length || std::memcmp(_p, literal, length) != 0)
            return false;
        _p += length;
        return true;
    }

    bool count() { return ++_objects <= kOwnMaxObjects; }

    // Text up to the next '<', its references replaced, as UTF-8.
    bool text(QString *out)
    {
        // The first pass only classifies the bytes and stops on the '<', leaving it for the
        // caller's take() of the closing tag. Nested markup, a comment or CDATA therefore fails
        // there.
        const char *const from = _p;
        bool ascii = true;
        bool references = false;
        for (; _p != _end && *_p != '<'; ++_p) {
            const char c = *_p;
            if (c == '&')
                references = true;
            else if (c == '\r' || c == '\0')
                return false; // an XML reader changes a raw carriage return; NUL is an error
            else if (static_cast<unsigned char>(c) >= 0x80)
                ascii = false;
        }
        if (_p == _end)
            return false;
        QByteArrayView raw(from, _p - from);
        QByteArray replaced;
        if (references) {
            replaced.reserve(raw.size());
            // Replaced characters are not scanned again: "&amp;lt;" yields '&' and then copies
            // "lt;", giving the text "&lt;" and not "<".
            for (qsizetype i = 0; i < raw.size();) {
                if (raw[i] != '&') {
                    replaced += raw[i++];
                    continue;
                }
                const QByteArrayView rest = raw.sliced(i);
                static constexpr struct {
                    const char *name;
                    char c;
                } kReferences[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&#13;", '\r'}};
                bool known = false;
                for (const auto &reference : kReferences) {
                    if (rest.startsWith(reference.name)) {
                        replaced += reference.c;
                        i += qsizetype(std::strlen(reference.name));
                        known = true;
                        break;
                    }
                }
                // Other references, such as "&#10;" or a hexadecimal one, refuse the document.
                if (!known)
                    return false;
            }
            // The view now points into `replaced`, which is declared outside this block so that it
            // lives until the decoding below. Each replacement is ASCII, so the `ascii` flag still
            // holds.
            raw = replaced;
        }
        if (ascii && !raw.isEmpty()) {
            *out = QString::fromLatin1(raw);
            return true;
        }
        // As the general reader decodes: invalid UTF-8 is its error to report.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        *out = decoder.decode(raw);
        // Stateless decoding also makes a sequence cut off at the end of the text an error.
        return !decoder.hasError();
    }

    // Decimal digits with an optional '-', no leading zero, of a value that fits: a qlonglong, or a
    // qulonglong above the largest qlonglong.
    bool integer(QVariant *out)
    {
        const bool negative = _p != _end && *_p == '-';
        const char *digits = negative ? _p + 1 : _p;
        quint64 value = 0;
        const char *at = digits;
        for (; at != _end && *at >= '0' && *at <= '9'; ++at) {
            const int d = *at - '0';
            // Tests before multiplying, so value never wraps. With value 1844674407370955161, a
            // next digit of 5 gives exactly the quint64 maximum and passes, while 6 is refused.
            if (value > (std::numeric_limits<quint64>::max() - d) / 10)
                return false;
            value = value * 10 + d;
        }
        const qsizetype length = at - digits;
        // Refuses "", "-" and "007" but takes "0" and "-0", both read as 0.
        if (length == 0 || (length > 1 && *digits == '0'))
            return false;
        _p = at;
        if (!take("</integer>"))
            return false;
        if (negative) {
            // The magnitude may be one above the largest qint64, for the smallest one. Negating in
            // unsigned arithmetic avoids signed overflow there.
            if (value > quint64(std::numeric_limits<qint64>::max()) + 1)
                return false;
            *out = QVariant::fromValue<qlonglong>(qlonglong(0 - value));
        } else if (value > quint64(std::numeric_limits<qint64>::max())) {
            *out = QVariant::fromValue<qulonglong>(value);
        } else {
            *out = QVariant::fromValue<qlonglong>(qlonglong(value));
        }
        return true;
    }

    // YYYY-MM-DDTHH:MM:SSZ naming a real day and time of years 1-9999.
    bool date(QVariant *out)
    {
        // 'n' stands for a digit and other characters for themselves; the closing tag is part of
        // the shape, so one length check covers all the reads below.
        static constexpr char kShape[] = "nnnn-nn-nnTnn:nn:nnZ</date>";
        constexpr std::size_t length = sizeof kShape - 1;
        if (std::size_t(_end - _p) < length)
            return false;
        for (std::size_t i = 0; i < length; ++i)
            if (kShape[i] == 'n' ? !(_p[i] >= '0' && _p[i] <= '9') : _p[i] != kShape[i])
                return false;
        const auto number = [this](int at, int count) {
            int v = 0;
            for (int i = at; i < at + count; ++i)
                v = v * 10 + (_p[i] - '0');
            return v;
        };
        const int year = number(0, 4);
        const int month = number(5, 2);
        const int day = number(8, 2);
        const int hour = number(11, 2);
        const int minute = number(14, 2);
        const int second = number(17, 2);
        if (year < 1 || !QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
            return false;
        _p += length;
        // Days since 1970-01-01 in the proleptic Gregorian calendar.
        const qint64 y = month <= 2 ? year - 1 : year;
        // Years are counted from March, which puts the leap day last, and grouped in eras of 400
        // years or 146097 days. For 2001-01-01, y is 2000, era 5, yearOfEra 0 and dayOfYear 306,
        // so days is 730485 + 306 - 719468 = 11323.
        const qint64 era = (y >= 0 ? y : y - 399) / 400;
        const qint64 yearOfEra = y - era * 400;
        const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
        const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
        const qint64 days = era * 146097 + dayOfEra - 719468;
        const qint64 unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second;
        const QDateTime date = dateFromSecondsSinceReferenceDate(double(unixSeconds - kReferenceDateUnixSeconds));
        if (!date.isValid())
            return false;
        *out = QVariant(date);
        return true;
    }

    // Expects the cursor on the value's '<', white space already skipped. `depth` is the number of
    // containers open around the value, so 64 may nest, which also bounds the recursion.
    bool value(QVariant *out, int depth)
    {
        if (!count() || _p == _end || *_p != '<')
            return false;
        if (take("<dict>")) {
            if (depth >= kOwnMaxDepth)
                return false;
            QVariantMap map;
            for (;;) {
                skipSpace();
                if (take("</dict>"))
                    break;
                // A key uses up one object of the limit besides the one its value takes.
                if (!take("<key>") || !count())
                    return false;
                QString key;
                if (!text(&key) || !take("</key>"))
                    return false;
                skipSpace();
                QVariant item;
                if (!value(&item, depth + 1))
                    return false;
                // When a key repeats, the later value replaces the earlier one.
                map.insert(key, item);
            }
            *out = QVariant(std::move(map));
            return true;
        }
        if (take("<array>")) {
            if (depth >= kOwnMaxDepth)
                return false;
            QVariantList list;
            for (;;) {
                skipSpace();
                if (take("</array>"))
                    break;
                QVariant item;
                if (!value(&item, depth + 1))
                    return false;
                list.append(std::move(item));
            }
            *out = QVariant(std::move(list));
            return true;
        }
        if (take("<string>")) {
            QString s;
            if (!text(&s) || !take("</string>"))
                return false;
            *out = QVariant(std::move(s));
            return true;
        }
        if (take("<integer>"))
            return integer(out);
        if (take("<date>"))
            return date(out);
        if (take("<true/>")) {
            *out = QVariant(true);
            return true;
        }
        if (take("<false/>")) {
            *out = QVariant(false);
            return true;
        }
        // An empty container has nothing to descend into, so it needs no depth check.
        if (take("<dict/>")) {
            *out = QVariant(QVariantMap());
            return true;
        }
        if (take("<array/>")) {
            *out = QVariant(QVariantList());
            return true;
        }
        // Other elements, among them <real>, <data> and <string/>, and tags with attributes end
        // the read here.
        return false;
    }

    const char *_p;
    const char *const _end;
    qint64 _objects = 0;
};

} // namespace

std::optional<QVariant> readOwnLayout(QByteArrayView bytes)
{
    if (bytes.size() > kMaxInputBytes)
        return std::nullopt;
    return Reader(bytes).document();
}

} // namespace platform::plist::detail
