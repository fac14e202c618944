/*
 * Creates the status item on first request and keeps it until destroyStatusItem, which lets the
 * next request build a new one. The factory runs only at that moment, so setFactory has no effect
 * on an item already shown.
 */
#include "companions/agent/menus/TLStatusItemController.h"

#include <QPainter>

TLStatusItemController &TLStatusItemController::sharedInstance()
{
    static TLStatusItemController controller;
    return controller;
}

TLStatusItemController::TLStatusItemController()
    : _factory([] { return std::make_unique<platform::ui::SystemTrayStatusItem>(); })
{
}

void TLStatusItemController::setUpStatusItemWithImage(const QImage &image, QMenu *menu)
{
    if (_statusItem)
        return;
    _statusItem = _factory();
    _statusItem->show(resizeImageForStatusItem(image), menu);
}

void TLStatusItemController::destroyStatusItem() { _statusItem.reset(); }

QImage TLStatusItemController::resizeImageForStatusItem(const QImage &image)
{
    constexpr int kSide = 18;
    const int t = platform::ui::StatusItem::kThickness;
    QImage square(t, t, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    QPainter painter(&square);
    // Source mode copies the pixels with their alpha instead of blending them.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Equal margins on both sides: a thickness of 22 would give (22 - 18) / 2 = 2.
    const int origin = (t - kSide) / 2;
    painter.drawImage(QRect(origin, origin, kSide, kSide), image);
    return square;
}
