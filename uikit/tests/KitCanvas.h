/*
 * Lets tests draw through a CGContext into an image and get it back for pixel checks, with short
 * ways to name colours.
 */
#pragma once

#include "platform/ui/CGContext.h"

#include "testsupport/ImageExpectations.h"

#include <QImage>
#include <QPainter>

#include <functional>

namespace uikit_tests {

// Renders into a fresh image (pixel ratio 1) through a context that is current while `draw` runs.
inline QImage renderKit(int w, int h, const QColor &background, platform::ui::CGContext::Orientation orientation,
                        const std::function<void(platform::ui::CGContext &)> &draw)
{
    testsupport::ensureWidgetApplication();
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    platform::ui::CGContext context(&painter, orientation, h);
    // Declared last and so destroyed first: the context stops being current before it, and then
    // the painter, go away.
    platform::ui::CGContext::CurrentScope current(&context);
    draw(context);
    return image;
}

inline QImage renderFlipped(int w, int h, const QColor &background,
                            const std::function<void(platform::ui::CGContext &)> &draw)
{
    return renderKit(w, h, background, platform::ui::CGContext::Orientation::Flipped, draw);
}

// Channels run from 0 to 255 but alpha from 0 to 1; a channel of 51 becomes 51 / 255 = 0.2.
inline QColor rgb255(int r, int g, int b, double alpha = 1)
{
    return QColor::fromRgbF(r / 255.0, g / 255.0, b / 255.0, alpha);
}

inline QColor greyF(double white, double alpha = 1)
{
    return QColor::fromRgbF(white, white, white, alpha);
}

} // namespace uikit_tests
