/*
 * Draws a fallback picture for each image name, then puts a stored file in its place where the
 * resources folder has a readable one. The map is filled completely before the folder is looked
 * at, so a missing or broken file never leaves a name without an image. The tray icons and the
 * small logo are scaled last, which brings stored files to the sizes the tray and menu code is
 * promised.
 */
#include "companions/traybeacon/TraybeaconImages.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

namespace traybeacon {

namespace {

// A drive seen from the front: a rounded case with a light; a padlock, closed or open, beside it.
QImage driveImage(const QColor &light, int lock)
{
    // A new QImage holds uninitialised memory, so it must be filled before anything is painted
    // with transparency around it.
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x30, 0x30, 0x38), 1));
    painter.setBrush(QColor(0xb8, 0xbc, 0xc4));
    // The half-pixel offsets keep the outline sharp: a pen 1 wide centred on x = 1.5 covers
    // exactly the pixel column from 1 to 2.
    painter.drawRoundedRect(QRectF(1.5, 3.5, 11, 10), 2, 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(light);
    painter.drawEllipse(QRectF(3, 10, 3, 2.5));
    // 0 draws no padlock, 1 a closed one and 2 an open one.
    if (lock > 0) {
        painter.setBrush(QColor(0xd8, 0xa8, 0x20));
        painter.drawRect(QRectF(10, 9, 5.5, 5));
        painter.setPen(QPen(QColor(0x60, 0x48, 0x10), 1.2));
        painter.setBrush(Qt::NoBrush);
        QPainterPath shackle;
        shackle.moveTo(11.2, 9);
        shackle.lineTo(11.2, 7);
        // The arc starts at the left end, 180 degrees, at (11.2, 7), and the negative sweep takes
        // it clockwise over the top to (14.2, 7).
        shackle.arcTo(QRectF(11.2, 5.5, 3, 3), 180, -180);
        // Closed, the right leg comes down to the body's top edge at y = 9; open, it ends two
        // pixels above it.
        if (lock == 1)
            shackle.lineTo(14.2, 9);
        painter.drawPath(shackle);
    }
    return image;
}

QImage trayImage(const QColor &colour)
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(1, 4, 14, 9), 2, 2);
    painter.setBrush(QColor(0xf0, 0xf0, 0xf0));
    painter.drawEllipse(QRectF(3, 9.5, 2, 2));
    painter.drawRect(QRectF(7, 10, 6, 1));
    return image;
}

QImage lightImage(const QColor &colour)
{
    QImage image(12, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // darker(160) divides the brightness by 1.6, so the rim follows whatever colour is passed.
    painter.setPen(QPen(colour.darker(160), 1));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    return image;
}

QImage logoImage(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
    painter.drawEllipse(QRectF(side * 0.05, side * 0.05, side * 0.9, side * 0.9));
    painter.setBrush(Qt::white);
    QPainterPath k;
    // The letter is laid out on a grid of 20 units. At side 20 a unit is one pixel; at side 64 it
    // is 3.2, which puts the stem's left edge at 19.2.
    const qreal s = side / 20.0;
    k.addRect(QRectF(6 * s, 5 * s, 2 * s, 10 * s));
    // The arms are a second closed outline that touches the stem only at x = 8. Under the path's
    // default odd-even filling, an overlap of the two would be left unpainted.
    k.moveTo(8 * s, 10 * s);
    k.lineTo(13 * s, 5 * s);
    k.lineTo(15 * s, 5 * s);
    k.lineTo(10 * s, 10 * s);
    k.lineTo(15 * s, 15 * s);
    k.lineTo(13 * s, 15 * s);
    k.closeSubpath();
    painter.drawPath(k);
    return image;
}

} // namespace

QMap<QString, QImage> loadImages(const QString &resourcesFolder)
{
    const QColor green(0x2e, 0xb8, 0x4a);
    const QColor red(0xd8, 0x28, 0x20);
    // The keys are also the file names looked up below, so a changed spelling loses the stored
    // image.
    QMap<QString, QImage> images{
        {QStringLiteral("Mac_tray_Black.icns"), trayImage(QColor(0x20, 0x20, 0x24))},
        {QStringLiteral("Mac_tray_Red.icns"), trayImage(red)},
        {QStringLiteral("Mac_tray_Red_dimmed.icns"), trayImage(QColor(0xe8, 0x98, 0x94))},
        {QStringLiteral("Mac_DM_Green.png"), driveImage(green, 0)},
        {QStringLiteral("Mac_DM_Green_Locked.png"), driveImage(green, 1)},
        {QStringLiteral("Mac_DM_Green_Unlocked.png"), driveImage(green, 2)},
        {QStringLiteral("Mac_DM_Red.png"), driveImage(red, 0)},
        {QStringLiteral("Mac_DM_Red_Locked.png"), driveImage(red, 1)},
        {QStringLiteral("Mac_DM_Red_Unlocked.png"), driveImage(red, 2)},
        {QStringLiteral("GreenStatus.tiff"), lightImage(green)},
        {QStringLiteral("YellowStatus.tiff"), lightImage(QColor(0xf0, 0xc0, 0x20))},
        {QStringLiteral("RedStatus.tiff"), lightImage(red)},
        {QStringLiteral("Kestrove_logo.png"), logoImage(20)},
        {QStringLiteral("KV_Icon_About.png"), logoImage(64)},
    };
    for (auto it = images.begin(); it != images.end(); ++it) {
        const QString path = resourcesFolder + u'/' + it.key();
        // With an empty folder the path would begin with "/" and look in the root of the file
        // system.
        if (!resourcesFolder.isEmpty() && QFileInfo(path).isFile()) {
            const QImage stored(path);
            // A file that cannot be decoded gives a null image, and the drawn one stays.
            if (!stored.isNull())
                it.value() = stored;
        }
    }
    // The tray images at 16 x 16, the small logo at 20 x 20.
    for (const QString &name : {QStringLiteral("Mac_tray_Black.icns"), QStringLiteral("Mac_tray_Red.icns"),
                                QStringLiteral("Mac_tray_Red_dimmed.icns")})
        images[name] = images[name].scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The aspect ratio is ignored so that the result is exactly 20 x 20 even from an oblong file.
    // The images not scaled here keep their stored size.
    images[QStringLiteral("Kestrove_logo.png")] =
        images[QStringLiteral("Kestrove_logo.png")].scaled(20, 20, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return images;
}

} // namespace traybeacon
