// The drive strip in a real X window on an Xvfb server the test starts itself: the source and
// three destinations on Home, then the Backup layout with its arrow. The screenshots are kept as
// test-images/drive-strip-home.png and drive-strip-backup.png.

#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/views/gauges/GaugeView.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/XvfbApplication.h"
#include "uikit/GradButton.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace hvapp;
using namespace Qt::StringLiterals;
using platform::ui::YUpGeometry;

namespace {

// Takes the picture from the screen instead of rendering the widget, so it holds what the X server
// really displays.
QImage shoot(QWidget *window)
{
    // Events are processed during the wait, which gives pending layouts and paints time to reach
    // the screen.
    QTest::qWait(300);
    return window->screen()
        ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Draws a stand-alone device icon: the 100 by 85 shape leaves 19 pixels at the sides and 10 above
// and below, which centres it in 138 by 105.
QImage picture(QColor colour)
{
    QImage image(138, 105, QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so it must be filled before anything is drawn on it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(19, 10, 100, 85), 8, 8);
    return image;
}

TEST(StripScreenTest, HomeAndBackupAsAPersonSeesThem)
{
    // Declared before the window, so the server is still running when the window is destroyed.
    testsupport::XvfbServer server(1024, 768);
    static char name[] = "app_drive_strip_xvfb_tests";
    ASSERT_TRUE(testsupport::startXcbApplication(server, name)) << "Xvfb did not start";

    QWidget window;
    window.resize(800, 420);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(226, 228, 231));
    window.setPalette(palette);
    auto *strip = new EcoSystemView(&window);
    strip->setGeometry(0, 20, 800, 380);
    auto *arrow = new QLabel(strip);
    // One flat colour, so that a single pixel read from the final screenshot is enough to
    // recognise the arrow.
    QImage arrowImage(60, 20, QImage::Format_ARGB32);
    arrowImage.fill(QColor(9, 143, 187));
    arrow->setPixmap(QPixmap::fromImage(arrowImage));
    strip->setArrowImageView(arrow);

    auto source = EcoSystemItemController::create();
    source->prepareDestination(false, picture(Qt::darkGray), u"this computer"_s, u"Macintosh HD"_s, {});
    source->setIdentifier(DriveRecord::make({{u"volume"_s, u"/"_s}}));
    std::vector<std::unique_ptr<EcoSystemItemController>> destinations;
    // The first name is markup on purpose: drawn as rich text it would appear as a bold x instead
    // of its characters.
    const QStringList volumes{u"<b>x</b>"_s, u"Photos"_s, u"Archive"_s};
    for (int i = 0; i < 3; ++i) {
        auto item = EcoSystemItemController::create();
        // Only the middle item gets two titles, and so only it should offer the pop-up on Home.
        const QStringList titles = i == 1 ? QStringList{u"Photos"_s, u"Music"_s} : QStringList{volumes[i]};
        item->prepareDestination(true, picture(QColor(60 + 60 * i, 120, 90)), u"Deskvault"_s, volumes[i], titles);
        // A serial for each item keeps their gauges in separate dictionaries; items with the same
        // serial would share them.
        item->setIdentifier(DriveRecord::make(
            {{u"deviceSerialNumber"_s, u"SCREEN-%1"_s.arg(i)}, {u"volume"_s, volumes[i]}, {u"mountpoint"_s, u"/"_s}}));
        destinations.push_back(std::move(item));
    }
    strip->setFArrayOfSourceDiskButtons({source.get()});
    strip->setFArrayOfDestinationDiskButtons({destinations[0].get(), destinations[1].get(), destinations[2].get()});
    strip->setFArrayOfImageCenterPoints({{106, 0}, {296, 0}, {486, 0}, {676, 0}});
    strip->setFDelegateState(0);
    strip->drawRect();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QImage home = shoot(&window);
    home.save(testsupport::imageOutputFolder() + u"/drive-strip-home.png"_s);
    // Side by side without overlap; the label is shown as its characters.
    for (int i = 0; i < 3; ++i) {
        const QRect view = destinations[i]->view()->geometry();
        // QRect::center() works with the last pixel, not the edge, and rounds down. A view at 0
        // with width 139 gives 69 while its middle is 69.5, so half a pixel is added.
        EXPECT_NEAR(view.center().x() + 0.5, 296 + 190 * i, 1);
        if (i > 0)
            EXPECT_LT(destinations[i - 1]->view()->geometry().right(), view.left());
    }
    EXPECT_EQ(destinations[0]->volumeNameTF()->text(), u"<b>x</b>"_s);
    EXPECT_TRUE(destinations[0]->volumeNameTF()->isVisible());
    EXPECT_TRUE(destinations[1]->popupVolumeButton()->isVisible()) << "two volumes: the pop-up";
    EXPECT_FALSE(destinations[1]->volumeNameTF()->isVisible());
    EXPECT_FALSE(arrow->isVisible());

    // The real pointer on the second icon, then the pop-up by keys.
    QList<hvui::GradButton *> clicked;
    QObject::connect(destinations[1].get(), &EcoSystemItemController::iconClicked, [&](hvui::GradButton *b) { clicked.append(b); });
    QSignalSpy chosen(destinations[1].get(), &EcoSystemItemController::volumeChosen);
    hvui::GradButton *button = destinations[1]->deviceImageButton();
    // The point is the middle of a 138 by 105 icon, well inside the drawn shape.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(69, 52));
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicked.size() == 1; }, 5000));
    EXPECT_EQ(clicked.first(), button);
    QComboBox *popup = destinations[1]->popupVolumeButton();
    popup->setFocus();
    // On a closed combo box the Down key steps to the next entry, here from Photos to Music, and
    // reports it as the user's choice.
    QTest::keyClick(popup, Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.size() == 1; }, 5000));
    EXPECT_EQ(chosen.first().at(1).toString(), u"Music"_s);

    // Backup: the source and the first destination, the short arrow between them.
    strip->setFArrayOfDestinationDiskButtons({destinations[0].get()});
    // Leaving the strip's list does not destroy an item, as the vector still owns it. Its view and
    // gauges are hidden here so that they do not show up in the Backup picture.
    destinations[1]->view()->hide();
    destinations[1]->hideGauges();
    destinations[2]->view()->hide();
    destinations[2]->hideGauges();
    strip->setFArrayOfImageCenterPoints({{190, 0}, {461, 0}});
    strip->setFDelegateState(1);
    strip->drawRect();
    const QImage backup = shoot(&window);
    backup.save(testsupport::imageOutputFolder() + u"/drive-strip-backup.png"_s);
    EXPECT_TRUE(arrow->isVisible());
    const QRect a = arrow->geometry();
    // These bounds are loose: the arrow must start right of the source's middle and end before the
    // destination's right edge.
    EXPECT_GT(a.left(), source->view()->geometry().center().x());
    EXPECT_LT(a.right(), destinations[0]->view()->geometry().right());
    // The arrow's pixels are on the screen where it stands.
    const QPoint inside = strip->mapTo(&window, a.center());
    // The screenshot starts at the window's corner, while the arrow's geometry is relative to the
    // strip, which sits 20 pixels lower. Without the mapping the wrong row would be read.
    EXPECT_EQ(QColor(backup.pixel(inside)), QColor(9, 143, 187));
}

} // namespace
