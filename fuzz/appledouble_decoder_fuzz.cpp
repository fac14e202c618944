// Feeds arbitrary bytes to the side-file decoder as a side file downloaded from a server would
// be, applied to a real file. Anything it refuses must be refused with the codec's exception;
// whatever it accepts leaves a file whose own side file decodes again. An enciphered fork is
// "deciphered" by dropping 16 bytes as a cipher stream's vector, refused when it is shorter.
#include "engine/destinations/appledouble/TLAppleDoubleBuilder.h"
#include "engine/destinations/appledouble/TLAppleDoubleDecoder.h"
#include "engine/model/base/TLException.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

QString fuzzTarget()
{
    static const QString path = [] {
        char folder[] = "/var/tmp/appledouble_fuzz.XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        const QString file = QString::fromLocal8Bit(folder) + QStringLiteral("/target");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            std::abort();
        f.write("data");
        return file;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        TLAppleDoubleDecoder::withHeaderData(bytes).decodeForTargetFile(fuzzTarget(), [](const QByteArray &fork) {
            return fork.size() >= 16 ? std::optional<QByteArray>(fork.mid(16)) : std::nullopt;
        });
    } catch (const TLException &e) {
        if (e.name() != QString(kAppleDoubleExceptionName)) {
            std::fprintf(stderr, "unexpected exception %s\n", e.what());
            std::abort();
        }
        return 0;
    }
    const QByteArray again = TLAppleDoubleBuilder().buildForTargetFile(fuzzTarget());
    TLAppleDoubleDecoder::withHeaderData(again).decodeForTargetFile(fuzzTarget());
    return 0;
}
