#include "app/views/controls/HVTableView.h"
#include "app/views/controls/RoundRect.h"

#include "testsupport/ImageExpectations.h"

#include <QHeaderView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::pixelNear;

using namespace hvapp;

namespace {

class ViewsApplication : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::ensureWidgetApplication(); }
};

QImage renderOnWhite(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

using RoundRectTest = ViewsApplication;

TEST_F(RoundRectTest, DrawsABandAPanelAndAGradedBorder)
{
    RoundRect box;
    box.resize(100, 50);
    EXPECT_EQ(box.cursor().shape(), Qt::PointingHandCursor);
    const QImage image = renderOnWhite(box);
    image.save(testsupport::imageOutputFolder() + QStringLiteral("/views-round-rect-offscreen.png"));

    const QColor band = QColor::fromRgbF(0.576, 0.584, 0.596);
    // The band: the top 20 points inside the 1-point border.
    EXPECT_TRUE(pixelNear(image, {50, 2}, band, 2));
    EXPECT_TRUE(pixelNear(image, {50, 20}, band, 2));
    EXPECT_TRUE(pixelNear(image, {50, 22}, Qt::white, 2));
    EXPECT_TRUE(pixelNear(image, {50, 47}, Qt::white, 2));
    // The border runs from the light grey at the top to the dark at the bottom.
    EXPECT_TRUE(pixelNear(image, {50, 0}, QColor::fromRgbF(0.655, 0.663, 0.675), 3));
    EXPECT_TRUE(pixelNear(image, {50, 49}, QColor::fromRgbF(0.502, 0.510, 0.522), 3));
    EXPECT_TRUE(pixelNear(image, {0, 25}, testsupport::mix(QColor::fromRgbF(0.655, 0.663, 0.675),
                                                           QColor::fromRgbF(0.502, 0.510, 0.522), 0.5), 4));
    // Round corners: the outer corner pixel stays white, the band's corner is not grey.
    EXPECT_TRUE(pixelNear(image, {0, 0}, Qt::white, 30));
    EXPECT_FALSE(pixelNear(image, {1, 1}, band, 10));
}

class HVTableViewTest : public ViewsApplication {
protected:
    void SetUp() override
    {
        for (int row = 0; row < 6; ++row) {
            QList<QStandardItem *> items{new QStandardItem(QStringLiteral("Row %1").arg(row)),
                                         new QStandardItem(QStringLiteral("x"))};
            model.appendRow(items);
        }
        window.resize(320, 200);
        table = new HVTableView(&window);
        table->setGeometry(0, 0, 300, 160);
        table->setModel(&model);
        table->horizontalHeader()->hide();
        table->verticalHeader()->hide();
        table->verticalHeader()->setDefaultSectionSize(20);
        // Narrower than the viewport: the rows' right ends are in view.
        table->setColumnWidth(0, 140);
        table->setColumnWidth(1, 140);
        // An empty second column: its cells show nothing but the bars.
        for (int row = 0; row < 6; ++row)
            model.item(row, 1)->setText(QString());
    }

    void select(std::initializer_list<int> rows)
    {
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(model.index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Renders through the table's own painting, as it is shown.
    QImage viewport() { return renderOnWhite(*table->viewport()); }
    static QPoint middleOf(int row, int x = 220) { return {x, row * 20 + 10}; }

    QStandardItemModel model;
    QWidget window;
    HVTableView *table = nullptr;
};

TEST_F(HVTableViewTest, SelectedRowsGetSeparateBarsInTheFocusColour)
{
    select({1, 2, 4});
    const QImage unfocused = viewport();
    const QColor grey = QColor::fromRgbF(0.635, 0.643, 0.659);
    for (int row : {1, 2, 4})
        EXPECT_TRUE(pixelNear(unfocused, middleOf(row), grey, 2)) << row;
    const QColor base = unfocused.pixelColor(middleOf(0));
    for (int row : {3, 5})
        EXPECT_TRUE(pixelNear(unfocused, middleOf(row), base, 2)) << row;
    // Rows 1 and 2 touch along their middles but their corners are round: two shapes, not one.
    EXPECT_TRUE(pixelNear(unfocused, {220, 40}, grey, 2));
    EXPECT_FALSE(pixelNear(unfocused, {1, 40}, grey, 10));
    EXPECT_FALSE(pixelNear(unfocused, {1, 39}, grey, 10));
    // The bars are inset by one point at either end.
    EXPECT_TRUE(pixelNear(unfocused, {0, 30}, base, 2));
    // No cell paints a selection of its own: the text column shows the same bar beside the text.
    EXPECT_TRUE(pixelNear(unfocused, middleOf(1, 140), grey, 2));

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    table->setFocus();
    ASSERT_TRUE(table->isFocusedForSelection());
    const QImage focused = viewport();
    const QColor focusedBase = focused.pixelColor(middleOf(0));
    const QColor blue = testsupport::over(QColor::fromRgbF(0.459, 0.741, 0.855, 0.8), focusedBase);
    for (int row : {1, 2, 4})
        EXPECT_TRUE(pixelNear(focused, middleOf(row), blue, 2)) << row;

    // Focus elsewhere in the window: the grey again.
    QWidget other(&window);
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.setFocus();
    EXPECT_FALSE(table->isFocusedForSelection());
    EXPECT_TRUE(pixelNear(viewport(), middleOf(1), grey, 2));
}

TEST_F(HVTableViewTest, OnlyRowsInTheClipAreDrawn)
{
    select({1, 4});
    QImage image(280, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        table->highlightSelectionInClipRect(painter, QRect(0, 15, 300, 30));
    }
    EXPECT_TRUE(pixelNear(image, middleOf(1), QColor::fromRgbF(0.635, 0.643, 0.659), 2));
    EXPECT_TRUE(pixelNear(image, middleOf(4), Qt::white, 0));
}

TEST_F(HVTableViewTest, DropMarkers)
{
    viewport();
    const QImage unmarked = viewport();
    const QColor base = unmarked.pixelColor(150, 70);
    // A row is as wide as the viewport.
    const int right = table->viewport()->width() - 3;
    // Onto row 3: a 2-point black outline inset 2 and 1.
    table->setDropHighlight({HVTableView::DropHighlight::OnRow, 3, -1, -1});
    QImage image = viewport();
    EXPECT_TRUE(pixelNear(image, {2, 70}, Qt::black, 60));
    EXPECT_TRUE(pixelNear(image, {right, 70}, Qt::black, 60));
    EXPECT_TRUE(pixelNear(image, {150, 61}, Qt::black, 60));
    EXPECT_TRUE(pixelNear(image, {150, 70}, base, 2));
    EXPECT_TRUE(pixelNear(image, {150, 85}, base, 2));

    struct Case {
        int upper, lower, y;
    };
    // Above the first row: on row 0's top edge; after row 4: on its bottom edge.
    for (const Case &c : {Case{-1, 0, 0}, Case{4, 5, 100}}) {
        SCOPED_TRACE(c.y);
        table->setDropHighlight({HVTableView::DropHighlight::BetweenRows, -1, c.upper, c.lower});
        image = viewport();
        EXPECT_TRUE(pixelNear(image, {150, c.y}, Qt::black, 60));
        EXPECT_TRUE(pixelNear(image, {150, c.y + 4}, base, 2));
        if (c.y > 0)
            EXPECT_TRUE(pixelNear(image, {150, c.y - 4}, base, 2));
        // The circle's white middle at (5, y), its black rim 3 away.
        EXPECT_TRUE(pixelNear(image, {5, c.y}, Qt::white, 60));
        EXPECT_TRUE(pixelNear(image, {5, c.y + 3}, Qt::black, 90));
    }

    table->setDropHighlight({});
    EXPECT_EQ(viewport(), unmarked);
}

TEST_F(HVTableViewTest, DragImageIsTheRowsOverATintedBackingOfTheSameSize)
{
    select({1, 2});
    // Shown, so the scroll bars and the viewport's width are settled.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage plain = table->defaultDragImageForRows({1, 2});
    const QImage drag = table->dragImageForRows({1, 2});
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(plain.size(), QSize(table->viewport()->width(), 40));
    EXPECT_EQ(drag.size(), plain.size());

    const QColor backing = QColor::fromRgbF(0.459, 0.741, 0.855, 0.5);
    int textPixels = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 4; x < plain.width() - 4; ++x) {
            const QColor top = plain.pixelColor(x, y);
            ASSERT_TRUE(pixelNear(drag, {x, y}, testsupport::over(top, backing), 2)) << x << "," << y;
            if (top.alpha() == 255)
                ++textPixels;
        }
    EXPECT_GT(textPixels, 0) << "the rows' text was not in the image";
    // The backing's corners are round.
    EXPECT_LT(drag.pixelColor(0, 0).alpha(), backing.alpha());
}

} // namespace
