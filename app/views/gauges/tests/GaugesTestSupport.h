#pragma once

#include "app/views/tests/ViewsTestBundle.h"

#include "platform/ui/CGContext.h"

#include <QColor>
#include <QImage>
#include <QPainter>

namespace views_tests {

// A view's own drawing (its drawRect, without its subviews) into a fresh image at pixel ratio 1.
template <class View>
QImage renderOwnDrawing(View &view, const QColor &background = Qt::white)
{
    QImage image(view.width(), view.height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    platform::ui::CGContext context(&painter, platform::ui::CGContext::Orientation::YUp, view.height());
    platform::ui::CGContext::CurrentScope current(&context);
    view.drawRect(&context);
    return image;
}

// The pixel at (x, y) in y-up terms of an image `image.height()` high.
inline QColor pixelUp(const QImage &image, int x, int yUp)
{
    return image.pixelColor(x, image.height() - 1 - yUp);
}

inline QColor grey255(int level)
{
    return QColor(level, level, level);
}

} // namespace views_tests
