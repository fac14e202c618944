/*
 * Checks rendered pixels against expected colours and computes the colours that blending should
 * give. pixelNear() and imagesMatch() both judge through channelsNear(), so a tolerance means the
 * same in each: the largest difference allowed in a single channel. imagesMatch() counts the
 * pixels beyond it against a budget and saves pictures only when the budget is exceeded. Tests
 * that need widgets get their application object here too.
 */
#include "testsupport/ImageExpectations.h"

#include "testsupport/Paths.h"

#include <QApplication>
#include <QDir>

#include <cstdlib>

namespace testsupport {

namespace {

QString colorText(const QColor &c)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The limit is inclusive, and colour counts even where alpha is 0: (255, 0, 0, 0) and (0, 0, 0, 0)
// are not near at tolerance 2.
bool channelsNear(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

} // namespace

::testing::AssertionResult pixelNear(const QImage &image, QPoint at, const QColor &expected, int tolerance)
{
    // Outside the image pixelColor() gives an invalid colour, which would otherwise be compared
    // like a real pixel.
    if (!image.rect().contains(at))
        return ::testing::AssertionFailure() << "pixel (" << at.x() << ", " << at.y() << ") is outside the image";
    const QColor actual = image.pixelColor(at);
    if (channelsNear(actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << at.x() << ", " << at.y() << ") is "
                                         << colorText(actual).toStdString() << ", expected "
                                         << colorText(expected).toStdString() << " within " << tolerance;
}

QColor over(const QColor &top, const QColor &bottom)
{
    const double ta = top.alphaF();
    const double ba = bottom.alphaF();
    const double a = ta + ba * (1 - ta);
    // Both colours are fully transparent, and the division by a below would be by zero.
    if (a <= 0)
        return QColor(0, 0, 0, 0);
    // Weights each colour by its share of the result, then divides by the total alpha to undo the
    // premultiplication. Red at alpha 0.5 over opaque blue: a = 0.5 + 1 · 0.5 = 1, red = 0.5, blue
    // = 0.5.
    auto channel = [&](double t, double b) { return (t * ta + b * ba * (1 - ta)) / a; };
    return QColor::fromRgbF(channel(top.redF(), bottom.redF()), channel(top.greenF(), bottom.greenF()),
                            channel(top.blueF(), bottom.blueF()), a);
}

QColor mix(const QColor &a, const QColor &b, double t)
{
    // t = 0 gives a and t = 1 gives b; from 0.2 to 0.6 at t = 0.3 the result is 0.32.
    auto channel = [t](double x, double y) { return x + t * (y - x); };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()),
                            channel(a.blueF(), b.blueF()), channel(a.alphaF(), b.alphaF()));
}

QString imageOutputFolder()
{
    const QString folder = buildPath(QStringLiteral("test-images"));
    QDir().mkpath(folder);
    return folder;
}

::testing::AssertionResult imagesMatch(const QImage &actual, const QImage &expected, int tolerance, int budget,
                                       const QString &name)
{
    // One common format with straight alpha, so that the images' own storage formats play no part.
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32);
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    QImage diff = e;
    if (a.size() != e.size()) {
        // Without matching sizes no pixel pairs up, so the larger area counts as differing: 10×10
        // against 10×20 gives 200. The diff picture then stays the plain expected image.
        differing = std::max(a.width() * a.height(), e.width() * e.height());
    } else {
        for (int y = 0; y < e.height(); ++y) {
            for (int x = 0; x < e.width(); ++x) {
                const QColor ec = e.pixelColor(x, y);
                const bool same = channelsNear(a.pixelColor(x, y), ec, tolerance);
                differing += same ? 0 : 1;
                // Matching pixels fade 70 % towards white, so the red ones stand out while the
                // drawing stays recognisable.
                diff.setPixelColor(x, y, same ? mix(ec, Qt::white, 0.7) : QColor(Qt::red));
            }
        }
    }
    if (differing <= budget)
        return ::testing::AssertionSuccess();
    const QString base = imageOutputFolder() + QLatin1Char('/') + name;
    actual.save(base + QLatin1String("-actual.png"));
    diff.save(base + QLatin1String("-diff.png"));
    return ::testing::AssertionFailure() << differing << " pixels differ by more than " << tolerance << " (budget "
                                         << budget << "); see " << base.toStdString() << "-actual.png and -diff.png";
}

void ensureWidgetApplication()
{
    if (QCoreApplication::instance())
        return;
    // QApplication keeps references to argc and argv for its whole life, so they are static; the
    // object itself is not deleted here and lasts until the process ends.
    static int argc = 1;
    static char name[] = "kestrove-tests";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

} // namespace testsupport
