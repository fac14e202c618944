/*
 * Runs a timer only between the show and hide events; each tick advances a step counter and asks
 * for a repaint, which shades the twelve spokes by their distance behind it.
 */
#include "uikit/SpinningIndicator.h"

#include <QPainter>

#include <cmath>

namespace hvui {

SpinningIndicator::SpinningIndicator(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, 0);
    setTextVisible(false);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _timer.setInterval(80);
    connect(&_timer, &QTimer::timeout, this, [this] {
        _step = (_step + 1) % 12;
        update();
    });
}

void SpinningIndicator::paintEvent(QPaintEvent *)
{
    // Drawn for a 30-point frame: spokes from 7 to 13 from the centre, 2.5 wide.
    const double scale = std::min(width(), height()) / 30.0;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int i = 0; i < 12; ++i) {
        // Steps since spoke i was the darkest, with 12 added so the remainder stays non-negative.
        // At _step 0, spoke 0 has age 0 and alpha 255, spoke 11 has 1 and 237, spoke 1 has 11 and
        // 57.
        const int age = (_step - i + 12) % 12;
        QPen pen(QColor(60, 60, 60, 255 - age * 18));
        pen.setWidthF(2.5 * scale);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const double angle = i * M_PI / 6;
        painter.drawLine(QPointF(std::sin(angle) * 7 * scale, -std::cos(angle) * 7 * scale),
                         QPointF(std::sin(angle) * 13 * scale, -std::cos(angle) * 13 * scale));
    }
}

void SpinningIndicator::showEvent(QShowEvent *event)
{
    QProgressBar::showEvent(event);
    _timer.start();
}

void SpinningIndicator::hideEvent(QHideEvent *event)
{
    _timer.stop();
    QProgressBar::hideEvent(event);
}

} // namespace hvui
