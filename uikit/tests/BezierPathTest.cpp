#include "uikit/BezierPath.h"

#include "testsupport/ImageExpectations.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

#include <gtest/gtest.h>

// Every item view of the application alternates its rows between the kit's two colours, from the
// application palette the kit sets when it is loaded; other widgets keep theirs.
TEST(BezierPathTest, ItemViewsAlternateTheKitsRowColours)
{
    testsupport::ensureWidgetApplication();
    QCoreApplication::processEvents();
    const QList<QColor> colors = hvui::controlAlternatingRowBackgroundColors();
    ASSERT_EQ(colors.size(), 2);
    EXPECT_EQ(colors.at(0), QColor::fromRgbF(0.95f, 0.95f, 0.95f));
    EXPECT_EQ(colors.at(1), QColor::fromRgbF(0.85f, 0.85f, 0.85f));
    QTableView table;
    table.setAlternatingRowColors(true);
    table.ensurePolished(); // as when it is shown
    EXPECT_EQ(table.palette().color(QPalette::Base), colors.at(0));
    EXPECT_EQ(table.palette().color(QPalette::AlternateBase), colors.at(1));
    QLineEdit field;
    field.ensurePolished();
    EXPECT_NE(field.palette().color(QPalette::AlternateBase), colors.at(1));
}
