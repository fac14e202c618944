#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>

#include <gtest/gtest.h>

namespace testsupport {

// Pixel and image checks for drawing tests that render into a QImage at pixel ratio 1.

// Whether the pixel at `at` is `expected` within `tolerance` per channel (red, green, blue,
// alpha, each 0 to 255, alpha-unpremultiplied); the failure names both colours.
::testing::AssertionResult pixelNear(const QImage &image, QPoint at, const QColor &expected, int tolerance = 2);

// `top` painted over `bottom` (source-over), as the drawing code composites.
QColor over(const QColor &top, const QColor &bottom);
// a + t·(b − a) per channel.
QColor mix(const QColor &a, const QColor &b, double t);

// Whether the two images are alike: at most `budget` pixels differ by more than `tolerance` in
// some channel. On failure the actual image and a map of the differing pixels (red on the
// expected image, faded) are written as "<name>-actual.png" and "<name>-diff.png" in
// imageOutputFolder(), and the failure names them.
::testing::AssertionResult imagesMatch(const QImage &actual, const QImage &expected, int tolerance, int budget,
                                       const QString &name);

// The build tree's folder for images tests leave behind ("<build>/test-images"), made on first use.
QString imageOutputFolder();

// The process's widget application object, made on first call (offscreen unless the environment
// says otherwise). Call from the main thread before anything makes a plain core application.
void ensureWidgetApplication();

} // namespace testsupport
