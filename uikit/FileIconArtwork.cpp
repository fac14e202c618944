/*
 * Paints two icons from coordinates that are fractions of the image's side, so one set of numbers
 * serves every size; the third function scales a given icon and lays the arrow over it. Each
 * starts from a cleared square and takes its measure from that image, not from the requested size,
 * which may have been raised to 1.
 */
#include "uikit/FileIconArtwork.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace hvui {

namespace {

QImage transparentImage(int size)
{
    // A zero or negative size would make a null image, which QPainter cannot paint on.
    QImage image(std::max(size, 1), std::max(size, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QImage defaultFileIconImage(int size)
{
    QImage image = transparentImage(size);
    const qreal s = image.width();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A page three quarters as wide as high, its top right corner folded down.
    const qreal left = s * 0.17, right = s * 0.83, top = s * 0.06, bottom = s * 0.94, fold = s * 0.22;
    QPainterPath page;
    page.moveTo(left, top);
    page.lineTo(right - fold, top);
    page.lineTo(right, top + fold);
    page.lineTo(right, bottom);
    page.lineTo(left, bottom);
    page.closeSubpath();
    // The outline is 2 wide at size 32 and stays at 1 from size 16 down.
    painter.setPen(QPen(QColor(0x8a, 0x8a, 0x8a), std::max(1.0, s / 16)));
    painter.setBrush(QColor(0xfb, 0xfb, 0xfb));
    painter.drawPath(page);
    QPainterPath corner;
    corner.moveTo(right - fold, top);
    corner.lineTo(right - fold, top + fold);
    corner.lineTo(right, top + fold);
    corner.closeSubpath();
    painter.setBrush(QColor(0xd8, 0xd8, 0xd8));
    // Drawn after the page: the flap's long side lies on the page's slanted cut.
    painter.drawPath(corner);
    return image;
}

QImage linkArrowIconImage(int size)
{
    QImage image = transparentImage(size);
    const qreal s = image.width();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // A white square in the bottom left corner with a black arrow pointing up and right.
    const QRectF box(0, s * 0.56, s * 0.44, s * 0.44);
    painter.setPen(QPen(QColor(0x40, 0x40, 0x40), std::max(1.0, s / 32)));
    painter.setBrush(Qt::white);
    // The half-pixel inset keeps a one-pixel outline whole at the image's left and bottom edges.
    painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    const qreal unit = box.width() / 8;
    QPainterPath arrow;
    arrow.moveTo(box.left() + unit * 2, box.bottom() - unit * 1.5);
    // The shaft ends at 5 units and the head starts at 4.6, so the overlap leaves no gap between
    // them.
    arrow.quadTo(box.left() + unit * 2, box.top() + unit * 3, box.left() + unit * 5, box.top() + unit * 3);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, std::max(1.0, unit * 1.2), Qt::SolidLine, Qt::FlatCap));
    painter.drawPath(arrow);
    QPainterPath head;
    head.moveTo(box.left() + unit * 7, box.top() + unit * 3);
    head.lineTo(box.left() + unit * 4.6, box.top() + unit * 1);
    head.lineTo(box.left() + unit * 4.6, box.top() + unit * 5);
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawPath(head);
    return image;
}

QImage iconWithLinkArrow(const QImage &icon, int size)
{
    QImage image = transparentImage(size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The icon is stretched to the square; its proportions are not kept.
    painter.drawImage(QRect(0, 0, image.width(), image.height()), icon);
    painter.drawImage(0, 0, linkArrowIconImage(image.width()));
    return image;
}

} // namespace hvui
