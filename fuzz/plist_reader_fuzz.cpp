// Feeds arbitrary bytes to the property-list reader. Whatever it accepts must write back in
// both formats and read again; the binary round trip must give the same value. What the quick
// reader of the writer's own layout answers, the general reader must answer the same.
#include "platform/plist/OwnLayout.h"
#include "platform/plist/PropertyList.h"

#include <QDateTime>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "plist_reader_fuzz: %s: %s\n", what, qPrintable(detail));
    std::abort();
}

// Equality that compares the kind of every value and holds NaN equal to NaN.
bool same(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it)
            if (!same(it.value(), y.value(it.key())))
                return false;
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!same(x[i], y[i]))
                return false;
        return true;
    }
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    default:
        return a == b;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    namespace plist = platform::plist;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QString error;
    if (const std::optional<QVariant> quick = plist::detail::readOwnLayout(bytes)) {
        // A comment after the root tag leaves the value alone and sends it the general way.
        const QByteArray root("<plist version=\"1.0\">");
        QByteArray general(bytes.constData(), bytes.size());
        const qsizetype at = general.indexOf(root);
        if (at < 0)
            fail("the quick reader took a list without the root tag", QString());
        general.insert(at + root.size(), "<!-- the general way -->");
        const QVariant slow = plist::read(general, &error);
        if (!slow.isValid() || !same(*quick, slow))
            fail("the quick reader disagrees with the general one", QString::fromLatin1(bytes.toBase64()));
    }
    const QVariant value = plist::read(bytes, &error);
    if (!value.isValid()) {
        if (error.isEmpty())
            fail("read failed without an error", QString());
        return 0;
    }
    for (plist::Format format : {plist::Format::Xml, plist::Format::Binary}) {
        const QByteArray written = plist::write(value, format, &error);
        if (written.isEmpty())
            fail("a value that was read cannot be written", error);
        const QVariant again = plist::read(written, &error);
        if (!again.isValid())
            fail("what was written cannot be read", error);
        if (format == plist::Format::Binary && !same(value, again))
            fail("the binary round trip changed the value", QString::fromUtf8(written.toBase64()));
    }
    return 0;
}
