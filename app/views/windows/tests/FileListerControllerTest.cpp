/*
 * Checks the file list window from its data to its pixels, with a newly loaded controller for each
 * test. Records go in as a map through setDataDictionary and are read back as cell texts from the
 * table's model, with sizes that depend on real files and links in the fixture's temporary folder.
 * Selection and buttons are driven by mouse events, so those tests first wait until the window is
 * exposed. The modal test alternates clicks with single runs of the session, and the last test
 * samples a grab of the window.
 */
#include "app/views/windows/FileListerController.h"

#include "platform/ui/ModalSession.h"
#include "uikit/GradButton.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVStaticMethods.h"

#include "app/views/tests/ViewsTestBundle.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/TempDirTest.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace hvapp;

namespace {

class FileListerControllerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // The base goes first because the tests write into its temporary folder, and the bundle is
        // chosen before create() loads the interface. A null controller fails the assertion here,
        // and gtest then skips the test body, so the tests use the pointer unchecked.
        TempDirTest::SetUp();
        views_tests::useApplicationBundle();
        controller = FileListerController::create();
        ASSERT_TRUE(controller);
    }

    QString cell(int row, int column) const
    {
        return controller->tableView()->model()->index(row, column).data().toString();
    }
    int rows() const { return controller->tableView()->model()->rowCount(); }

    void clickRow(int row)
    {
        QTableView *table = controller->tableView();
        // visualRect answers in the viewport's coordinates, so the click goes to the viewport and
        // not to the table itself.
        const QRect r = table->visualRect(table->model()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, r.center());
    }

    static TLErrorInfo record(const QString &path, const QString &message, const QString &argument = QString())
    {
        // An omitted argument is a null string and picks the factory without one; an empty but
        // non-null argument would still take the three-argument factory.
        TLErrorInfo info = argument.isNull() ? TLErrorInfo::errorInfoWithPath(path, message)
                                             : TLErrorInfo::errorInfoWithPath(path, message, argument);
        // A fixed time makes the date column predictable, whatever the day of the run.
        info.setTimestamp(QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53)));
        return info;
    }

    std::unique_ptr<FileListerController> controller;
};

TEST_F(FileListerControllerTest, ShowsOneRowPerRecordInKeyOrderWithTheFourColumns)
{
    const QString regular = writeFile(QStringLiteral("Documents/Letters/report.txt"), QByteArray(1500, 'r'));
    const QString missing = tempPath(QStringLiteral("Documents/gone.txt"));
    // A link to a large file: the list shows the link's own size.
    const QString large = tempPath(QStringLiteral("large.bin"));
    {
        const int fd = ::open(large.toLocal8Bit().constData(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Extends the file to its length without writing the data. 3,000,000,000 is also above
        // 2,147,483,647, the largest signed 32-bit value.
        ASSERT_EQ(::ftruncate(fd, 3'000'000'000), 0);
        ::close(fd);
    }
    const QString link = tempPath(QStringLiteral("link-to-large"));
    ASSERT_EQ(::symlink(large.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);

    EXPECT_EQ(rows(), 0) << "empty before any data";
    QMap<QString, TLErrorInfo> records;
    // Inserted as c, a, b, so rows in insertion order would fail the checks below, which expect a,
    // b, c.
    records.insert(QStringLiteral("c"), record(link, QStringLiteral("The link %@ was kept"), QStringLiteral("as it is")));
    records.insert(QStringLiteral("a"), record(regular, QStringLiteral("Could not copy %@"), QStringLiteral("report.txt")));
    records.insert(QStringLiteral("b"), record(missing, QStringLiteral("Gone: %@")));
    controller->setDataDictionary(records);

    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(controller->tableView()->model()->columnCount(), 4);
    EXPECT_EQ(controller->tableView()->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Reason"));
    EXPECT_EQ(controller->arrayOfKeys(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    // Formatted with the system locale's short form, as the cells are expected to be, so the test
    // does not depend on one machine's date style.
    const QString date = QLocale::system().toString(QDate(2026, 3, 14), QLocale::ShortFormat);
    struct Row {
        QString name, size, reason;
    };
    // In the order of the sorted keys. A symbolic link's own size is the byte length of the target
    // path it stores, so the third row expects the length of `large`, not what that file holds. A
    // file that is not there counts as a plain "0".
    const Row expected[] = {
        {QStringLiteral("report.txt"), hvui::HVStaticMethods::humanReadableSizeOfBytes(1500, false),
         QStringLiteral("Could not copy report.txt")},
        // A message whose argument is missing shows its placeholder.
        {QStringLiteral("gone.txt"), QStringLiteral("0"), QStringLiteral("Gone: %@")},
        {QStringLiteral("link-to-large"),
         hvui::HVStaticMethods::humanReadableSizeOfBytes(std::uint64_t(large.toLocal8Bit().size()), false),
         QStringLiteral("The link as it is was kept")},
    };
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(cell(row, 0), expected[row].name);
        EXPECT_EQ(cell(row, 1), expected[row].size);
        EXPECT_EQ(cell(row, 2), date);
        EXPECT_EQ(cell(row, 3), expected[row].reason);
    }
    // Following the link would give this size instead, so the check tells the two readings apart.
    EXPECT_NE(cell(2, 1), hvui::HVStaticMethods::humanReadableSizeOfBytes(3'000'000'000, false));
    EXPECT_EQ(FileListerController::cellText(records.value(QStringLiteral("a")), QStringLiteral("other")), QString());

    const QHeaderView *header = controller->tableView()->horizontalHeader();
    EXPECT_EQ(header->sectionSize(0), 152);
    EXPECT_EQ(header->sectionSize(1), 53);
    EXPECT_EQ(header->sectionSize(2), 75);
    // The first three columns take 152 + 53 + 75 = 280; the reason column has no width of its own
    // to check, as it stretches over the rest.
    EXPECT_TRUE(header->stretchLastSection());
    EXPECT_FALSE(controller->tableView()->model()->flags(controller->tableView()->model()->index(0, 0)) & Qt::ItemIsEditable);

    // A second dictionary replaces every row; the same one again reloads it.
    QMap<QString, TLErrorInfo> one;
    one.insert(QStringLiteral("z"), record(regular, QStringLiteral("Again")));
    controller->setDataDictionary(one);
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 3), QStringLiteral("Again"));
    // With the file gone, setting the same records again must turn its size from 1500 bytes to
    // "0": sizes come from the disk at the reload, not from the record. dataDictionary() returns
    // by value, so the argument is not the very member being replaced.
    ASSERT_TRUE(QFile::remove(regular));
    controller->setDataDictionary(controller->dataDictionary());
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 1), QStringLiteral("0"));
}

TEST_F(FileListerControllerTest, TheSelectedRowsPathStaysWhenTheSelectionGoes)
{
    // Both tags are opening ones, since the slash of a closing tag would split the file name into
    // a folder and a file.
    const QString deep = writeFile(QStringLiteral("one/two/<b>x<b>.txt"), "x");
    QMap<QString, TLErrorInfo> records;
    records.insert(QStringLiteral("1"), record(tempPath(QStringLiteral("first.txt")), QStringLiteral("First")));
    records.insert(QStringLiteral("2"), record(deep, QStringLiteral("Second")));
    controller->setDataDictionary(records);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));

    // Row 1 holds key "2", the record with the markup in its name.
    clickRow(1);
    EXPECT_EQ(controller->pathTF()->text(), deep);
    // Markup in a name is text.
    EXPECT_EQ(cell(1, 0), QStringLiteral("<b>x<b>.txt"));
    EXPECT_EQ(controller->pathTF()->textFormat(), Qt::PlainText);
    EXPECT_EQ(controller->pathTF()->palette().color(QPalette::WindowText), hvui::HVStaticMethods::gray70Color());

    // An empty selection must not clear the label; the click after it shows that a new selection
    // still replaces the path.
    controller->tableView()->clearSelection();
    EXPECT_EQ(controller->pathTF()->text(), deep);
    clickRow(0);
    EXPECT_EQ(controller->pathTF()->text(), tempPath(QStringLiteral("first.txt")));
}

TEST_F(FileListerControllerTest, TextsAreGreyPlainAndLeftAligned)
{
    QLabel *guidance = controller->guidanceText();
    // Colour, alignment and format are first set to values the controller must undo, so the checks
    // below cannot pass on what the interface had loaded.
    QPalette red = guidance->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    guidance->setPalette(red);
    guidance->setAlignment(Qt::AlignRight);
    guidance->setTextFormat(Qt::RichText);
    controller->setNotification(QStringLiteral("<i>These files</i> could not be copied."));
    EXPECT_EQ(guidance->text(), QStringLiteral("<i>These files</i> could not be copied."));
    EXPECT_EQ(guidance->textFormat(), Qt::PlainText);
    EXPECT_EQ(guidance->palette().color(QPalette::WindowText), hvui::HVStaticMethods::gray70Color());
    // Alignment combines horizontal and vertical bits; masking tests the horizontal one and
    // ignores the vertical.
    EXPECT_TRUE(guidance->alignment() & Qt::AlignLeft);

    controller->setPathTFStringValue(QStringLiteral("/a/b"));
    EXPECT_EQ(controller->pathTF()->text(), QStringLiteral("/a/b"));
}

TEST_F(FileListerControllerTest, CloseEndsTheModalSession)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    EXPECT_EQ(controller->fInfoButton()->size(), QSize(36, 36));
    platform::ui::ModalSession session(controller->window());
    // run() comes back with the session's state instead of blocking until the end, which lets the
    // test click between two calls.
    EXPECT_EQ(session.run(), platform::ui::ModalSession::kRunContinues);
    // The info button does nothing.
    QTest::mouseClick(controller->fInfoButton(), Qt::LeftButton, {}, QPoint(18, 18));
    EXPECT_EQ(session.run(), platform::ui::ModalSession::kRunContinues);
    EXPECT_EQ(controller->fButtonValue(), 0);
    hvui::GradButton *close = controller->fButton1();
    QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(close->width() / 2, close->height() / 2));
    // The stop requested by the click is seen at the next run(); end() follows only after that.
    EXPECT_EQ(session.run(), platform::ui::ModalSession::kRunStopped);
    EXPECT_EQ(controller->fButtonValue(), 1);
    session.end();
}

TEST_F(FileListerControllerTest, ContentViewDrawsTheBandUnderTheList)
{
    QMap<QString, TLErrorInfo> records;
    records.insert(QStringLiteral("1"), record(tempPath(QStringLiteral("first.txt")), QStringLiteral("First")));
    controller->setDataDictionary(records);
    controller->setNotification(QStringLiteral("These files could not be backed up."));
    controller->setPathTFStringValue(tempPath(QStringLiteral("first.txt")));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    const QImage image = controller->window()->grab().toImage();
    image.save(testsupport::imageOutputFolder() + QStringLiteral("/views-file-list-offscreen.png"));

    // The band: 21 rows under the list's frame, grey 0.9 inside a 0.75 frame.
    const QRect list = controller->tableView()->geometry();
    const QColor frame = QColor::fromRgbF(0.75, 0.75, 0.75);
    // QRect::bottom() is the last row inside the list, so +1 is the first row below it; the frame
    // line may fall on that row or the next.
    EXPECT_TRUE(testsupport::pixelNear(image, {list.x() + 300, list.bottom() + 1}, frame, 2) ||
                testsupport::pixelNear(image, {list.x() + 300, list.bottom() + 2}, frame, 2));
    // For a list ending at row 300 the band covers rows 301 to 321 and this samples row 310. The
    // fill is about 230 of 255 and the frame about 191, so a tolerance of 2 cannot confuse them.
    EXPECT_TRUE(testsupport::pixelNear(image, {list.right() - 2, list.bottom() + 10}, QColor::fromRgbF(0.9, 0.9, 0.9), 2));
}

} // namespace
