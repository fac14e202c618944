// The gradient button cell beside the least its look could cost: a 200 × 50 scheme-2 cell drawn
// through the drawing context (its six layers, clips and shadings) against the same six clipped
// rounded shapes filled with plain QLinearGradients straight through QPainter. Both in one run; the
// cell should stay within twice the plain drawing's time.

#include "uikit/GradientButtonCell.h"
#include "uikit/GradientShading.h"

#include "platform/ui/CGContext.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

QGuiApplication &application()
{
    static int argc = 1;
    static char name[] = "uikit_cell_bench";
    static char *argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(argc, argv);
    return app;
}

void BM_GradientButtonCell(benchmark::State &state)
{
    application();
    QImage image(200, 50, QImage::Format_ARGB32_Premultiplied);
    hvui::GradientButtonCell cell{QString()};
    cell.setFScheme(2);
    cell.setFStateFlag(hvui::kStateNormal);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        platform::ui::CGContext context(&painter);
        platform::ui::CGContext::CurrentScope current(&context);
        cell.drawWithFrame(platform::ui::CGRect(0, 0, 200, 50), nullptr);
    }
    benchmark::DoNotOptimize(image.constBits());
}

// Rim, body, veil, inner and edge of a scheme-2 cell and the focus frame's place, each a rounded
// rectangle clipped to itself and filled with a two-stop gradient.
void BM_PlainClippedGradients(benchmark::State &state)
{
    application();
    QImage image(200, 50, QImage::Format_ARGB32_Premultiplied);
    const struct {
        QRectF rect;
        qreal radius;
    } shapes[] = {{{7, 7, 186, 36}, 1.55}, {{8, 8, 184, 34}, 1.25}, {{8, 8, 184, 34}, 1.25},
                  {{9, 9, 182, 32}, 0.75}, {{9, 9, 182, 32}, 0.75}, {{10, 11, 179, 29}, 0.5}};
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const auto &shape : shapes) {
            QPainterPath path;
            path.addRoundedRect(shape.rect, shape.radius, shape.radius);
            painter.save();
            painter.setClipPath(path);
            QLinearGradient gradient(shape.rect.topLeft(), shape.rect.bottomLeft());
            gradient.setColorAt(0, QColor(101, 199, 233));
            gradient.setColorAt(1, QColor(89, 175, 211));
            painter.fillRect(shape.rect, gradient);
            painter.restore();
        }
    }
    benchmark::DoNotOptimize(image.constBits());
}

} // namespace

BENCHMARK(BM_GradientButtonCell)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainClippedGradients)->Unit(benchmark::kMicrosecond);
