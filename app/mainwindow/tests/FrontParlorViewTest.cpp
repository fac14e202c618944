// The window's background keeps what it drew: a later paint, after a resize or a change of key
// state, shows what a view drawn afresh in that state shows.
#include "app/mainwindow/FrontParlorView.h"
#include "testsupport/ImageExpectations.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage rendered(QWidget &view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image);
    return image;
}

TEST(FrontParlorViewTest, APaintAfterAResizeShowsWhatAFreshViewOfThatSizeShows)
{
    testsupport::ensureWidgetApplication();
    hvapp::FrontParlorView kept;
    kept.resize(600, 500);
    const QImage first = rendered(kept);
    EXPECT_TRUE(testsupport::imagesMatch(rendered(kept), first, 0, 0, QStringLiteral("front-parlor-kept")));

    kept.resize(1024, 730);
    hvapp::FrontParlorView fresh;
    fresh.resize(1024, 730);
    const QImage resized = rendered(kept);
    EXPECT_TRUE(testsupport::imagesMatch(resized, rendered(fresh), 0, 0, QStringLiteral("front-parlor-resized")));
    EXPECT_NE(resized.size(), first.size());
    // Part of the view exposed: the same pixels as in the whole.
    QImage part(200, 100, QImage::Format_ARGB32_Premultiplied);
    part.fill(Qt::transparent);
    kept.render(&part, QPoint(), QRegion(300, 600, 200, 100));
    EXPECT_TRUE(testsupport::imagesMatch(part, resized.copy(300, 600, 200, 100), 0, 0, QStringLiteral("front-parlor-part")));
}

} // namespace
