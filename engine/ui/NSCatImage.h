#pragma once

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

// Image helpers of the engine's interface side: icons of the kinds of places a backup goes to,
// an image file read at a bounded size, proportional thumbnails and corner badges.
// Coordinates of a badge have their origin at the bottom-left corner, as the drawing code's.
class NSCatImage {
public:
    // The theme's icons ("computer", "folder", "network-server", "drive-removable-media",
    // "drive-harddisk", "folder-remote"), pictures of our own where the theme has none.
    static QIcon appleComputerIcon();
    static QIcon appleGenericFolderIcon();
    static QIcon appleGenericFileServerIcon();
    static QIcon appleGenericRemovableMediaIcon();
    static QIcon appleGenericHardDiskIcon();
    static QIcon appleGenericIDiskIcon();

    // The image file at the path reduced to fit `size` (never enlarged); null for a missing,
    // unreadable or invalid file, or one larger than kMaxSide on a side (an outside file).
    static constexpr int kMaxSide = 16384;
    static QImage imageWithPath(const QString &path, QSize size);

    // Proportional reduction to fit `size`: never larger than the image, each side truncated.
    static QSize thumbnailSize(QSize image, QSize target);
    static QImage thumbnailWithSize(const QImage &image, QSize size);

    // Badge location: 0 top-left, 1 bottom-left, 2 top-right, 3 bottom-right; any other draws none.
    static QImage putBadge(const QImage &image, const QImage &badge, int location, QSize badgeSize);

    // The image as TIFF bytes (the notices' icon form); empty when it cannot be written.
    static QByteArray tiffRepresentation(const QImage &image);
};
