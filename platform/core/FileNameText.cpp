#include "platform/core/FileNameText.h"

#include <QStringDecoder>

namespace platform::path {

QString nameFromBytes(QByteArrayView bytes)
{
    // Names rarely start with the mark: they take QString::fromUtf8's fast path, and only the
    // rest pay for a decoder told to keep it.
    if (bytes.size() < 3 || bytes[0] != '\xEF' || bytes[1] != '\xBB' || bytes[2] != '\xBF')
        return QString::fromUtf8(bytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

}
