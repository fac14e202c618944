/*
 * Draws and resizes Qt images for the interface: themed place icons with a drawn fallback,
 * proportional thumbnails, files read at a bounded size, corner badges and TIFF bytes.
 * thumbnailSize holds the one rule for scaling, and both thumbnailWithSize and imageWithPath take
 * their result size from it. Nothing is kept between calls, and a failed read or write comes back
 * as a null image or empty bytes.
 */
#include "engine/ui/NSCatImage.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPixmap>

namespace {

// Our own picture for a kind the theme lacks: a rounded square of one colour.
QIcon ownPicture(const QColor &colour)
{
    QPixmap picture(64, 64);
    // A new pixmap's pixels are undefined, so the area outside the rounded square must be cleared
    // first.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(colour.darker(140));
    // Centred in the 64 x 64 picture: 6 + 52 leaves 6 on the right, 10 + 44 leaves 10 below.
    painter.drawRoundedRect(QRectF(6, 10, 52, 44), 8, 8);
    return QIcon(picture);
}

QIcon themed(const char *name, const QColor &colour)
{
    return QIcon::fromTheme(QString::fromLatin1(name), ownPicture(colour));
}

} // namespace

QIcon NSCatImage::appleComputerIcon() { return themed("computer", QColor(0x70, 0x80, 0x90)); }
QIcon NSCatImage::appleGenericFolderIcon() { return themed("folder", QColor(0x6a, 0x9f, 0xd8)); }
QIcon NSCatImage::appleGenericFileServerIcon() { return themed("network-server", QColor(0x80, 0x80, 0x80)); }
QIcon NSCatImage::appleGenericRemovableMediaIcon() { return themed("drive-removable-media", QColor(0xb0, 0xb0, 0xb0)); }
QIcon NSCatImage::appleGenericHardDiskIcon() { return themed("drive-harddisk", QColor(0xa0, 0xa0, 0xa8)); }
QIcon NSCatImage::appleGenericIDiskIcon() { return themed("folder-remote", QColor(0x5a, 0x8f, 0xc8)); }

QSize NSCatImage::thumbnailSize(QSize image, QSize target)
{
    if (image.isEmpty())
        return image;
    // The tighter side decides: 300 x 101 into 150 x 150 gives min(0.5, about 1.49), so 0.5, and
    // the height of 50.5 is truncated for a result of 150 x 50.
    const float scale = std::min(float(target.width()) / float(image.width()), float(target.height()) / float(image.height()));
    if (scale >= 1.0f)
        return image;
    return QSize(int(float(image.width()) * scale), int(float(image.height()) * scale));
}

QImage NSCatImage::thumbnailWithSize(const QImage &image, QSize size)
{
    const QSize result = thumbnailSize(image.size(), size);
    if (result == image.size())
        return image.copy();
    return image.scaled(result, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage NSCatImage::imageWithPath(const QString &path, QSize size)
{
    QImageReader reader(path);
    // Asks for the size before decoding the pixels, so an oversized file is refused before memory
    // is spent on it. A format that cannot tell its size is refused too.
    const QSize declared = reader.size();
    if (!declared.isValid() || declared.width() > kMaxSide || declared.height() > kMaxSide)
        return QImage();
    // Read straight at the reduced size when the format can, so a large photo stays cheap.
    const QSize reduced = thumbnailSize(declared, size);
    if (reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(reduced);
    const QImage read = reader.read();
    if (read.isNull())
        return QImage();
    return read.size() == reduced ? read : read.scaled(reduced, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage NSCatImage::putBadge(const QImage &image, const QImage &badge, int location, QSize badgeSize)
{
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), image);
    const int w = image.width(), h = image.height(), bw = badgeSize.width(), bh = badgeSize.height();
    // Bottom-left origin, turned into the painter's top-left one.
    QRect rect;
    // A 100 x 80 image with a 32 x 32 badge at location 3 gives the rectangle (68, 48, 32, 32).
    switch (location) {
    case 0: rect = QRect(0, 0, bw, bh); break;               // top-left
    case 1: rect = QRect(0, h - bh, bw, bh); break;          // bottom-left
    case 2: rect = QRect(w - bw, 0, bw, bh); break;          // top-right
    case 3: rect = QRect(w - bw, h - bh, bw, bh); break;     // bottom-right
    default: break;
    }
    if (!rect.isEmpty()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(rect, badge);
    }
    return result;
}

QByteArray NSCatImage::tiffRepresentation(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    // A failed write may leave part of the data in the buffer, so a fresh empty array is returned.
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}
