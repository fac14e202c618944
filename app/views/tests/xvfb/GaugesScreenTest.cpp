/*
 * Puts two gauges, their side panels and a scale in one window on a virtual X server, then checks
 * the picture and the hover pop-up with a real pointer. GaugesScreen fills the gauges with fixed
 * bytes and states and installs the static ViewsHooks through which the views find the picture
 * centres and each other. The test photographs the window, compares it with an offscreen
 * rendering, and reads single pixels at the block edges. After that it moves the pointer over a
 * shown block, away, and to where a hidden block would be. The hooks point into the fixture, so
 * they live no longer than it does.
 */
#include "app/views/gauges/GaugeView.h"
#include "app/views/gauges/Scale.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"

#include "app/views/GaugeCategories.h"
#include "app/views/ScreenState.h"
#include "app/views/ViewsHooks.h"

#include "platform/ui/MainBundle.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/XvfbApplication.h"
#include "uikit/FramelessWindowPopup.h"
#include "uikit/HVStaticMethods.h"

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <unicode/uloc.h>

#include <cstdlib>

using hvapp::GaugeElementView;
using hvapp::GaugeSideDetailController;
using hvapp::GaugeView;
using hvapp::Scale;
using hvapp::ViewsHooks;
using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

namespace {

bool startApplication(testsupport::XvfbServer &server)
{
    // Static and writable, because QApplication needs its argument strings to stay valid for as
    // long as it exists.
    static char name[] = "app_views_xvfb_tests";
    return testsupport::startXcbApplication(server, name);
}

QImage shoot(QWidget *window)
{
    // Gives the window time to paint and the X server time to show it. The grab is then taken from
    // the screen, not from the widget, so whatever lies over the window is in the picture too.
    QTest::qWait(300);
    return window->screen()
        ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The screen: the drive strip's two picture centres at x 300 and 520 (y up), the source gauge under
// the first on the Home rule with the destination as its partner, the destination gauge under the
// second on the Backup rule, a panel beside each and a scale between the gauges.
struct GaugesScreen {
    // Declared first and so destroyed last, after the two panel controllers. The gauges and the
    // scale are created with it as parent and are deleted with it.
    QWidget window;
    GaugeView *source;
    GaugeView *destination;
    Scale *scale;
    GaugeSideDetailController left{0};
    GaugeSideDetailController right{1};

    GaugesScreen()
    {
        window.resize(820, 520);
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor(226, 228, 231));
        window.setPalette(palette);
        ViewsHooks::pictureCentres = [] { return std::vector<CGPoint>{{300, 300}, {520, 300}}; };

        source = new GaugeView(CGRect(), &window);
        destination = new GaugeView(CGRect(), &window);
        // The frames are centred under the picture centres: 244 + 112 / 2 = 300 here and 464 + 112
        // / 2 = 520 for the destination.
        YUpGeometry::setFrame(source, CGRect(244, 60, 112, 400));
        YUpGeometry::setFrame(destination, CGRect(464, 60, 112, 400));
        // The hook captures this fixture, which is why the destructor has to clear it. Asked about
        // the source it gives the destination, otherwise the source.
        ViewsHooks::partnerGauge = [this](const GaugeView *gauge) { return gauge == source ? destination : source; };
        const QStringList &names = hvapp::GaugeCategories::internalNames();
        // Source: documents backed up with new files, mail backed up, movies not yet, music of
        // 1024 bytes (hidden), pictures paused, other backed up, and the system.
        const std::uint64_t sourceBytes[7] = {4000000000, 900000000, 12000000000, 1024, 2500000000, 600000000,
                                              30000000000};
        const int sourceBackup[7] = {1, 2, -1, 1, 2, 2, -1};
        const int sourcePause[7] = {0, 0, 0, 0, 1, 0, 0};
        for (int i = 0; i < 7; ++i) {
            hvapp::GaugeElementStore *record = source->gaugeElement()[std::size_t(i)]->elementStore();
            record->setStore(hvapp::GaugeElementStore::Tally, hvapp::Store{std::uint64_t(1000 + i * 37), sourceBytes[i]});
            // Pending is a third and stored is the total minus that third, not two thirds, so the
            // two add up to the tally despite integer division: 1024 gives 341 pending and 683
            // stored.
            record->setPendingBytes(sourceBytes[i] / 3);
            record->setStoredBytes(sourceBytes[i] - sourceBytes[i] / 3);
            source->setBackupState(sourceBackup[i], names.at(i));
            source->setPauseState(sourcePause[i], names.at(i));
        }
        source->setType(0);
        source->setVolumePath(QStringLiteral("/"));
        source->setUILocationID(hvapp::kFPARLOR_HOME_SCREEN);
        // Destination: the selected categories, one paused, one not selected.
        for (int i = 0; i < 7; ++i) {
            hvapp::GaugeElementStore *record = destination->gaugeElement()[std::size_t(i)]->elementStore();
            // Half the source's bytes: documents come to 2000000000 bytes and 500 files, the
            // figures that the pop-up text is checked against later.
            record->setStoredBytes(sourceBytes[i] / 2);
            record->setStoredFiles(std::uint64_t(500 + i));
            record->setPendingBytes(sourceBytes[i] / 4);
            // Movies (2) are not backed up, pictures (4) are paused and other (5) is not selected.
            // Music keeps its place here with 512 bytes, although 1024 bytes hide it in the
            // source.
            destination->setBackupState(i == 2 ? -1 : 1, names.at(i));
            destination->setPauseState(i == 4 ? 1 : 0, names.at(i));
            destination->setSelectedState(i == 5 ? 0 : 1, names.at(i));
        }
        destination->setType(1);
        destination->setVolumePath(QStringLiteral("/"));
        destination->setUILocationID(hvapp::kFPARLOR_BACKUP_ADVANCED_SCREEN);
        // Both gauges are filled before either is updated, because the partner hook lets one reach
        // the other's data.
        source->updateGauge();
        destination->updateGauge();

        scale = new Scale(CGRect(), &window);
        // From x 390 to 432, in the gap between the source's right edge at 356 and the
        // destination's left edge at 464.
        YUpGeometry::setFrame(scale, CGRect(390, 97, 42, 300));
        scale->setFScaleType(1);
        scale->setFSourceCapacity(250);
        scale->setFDestinationCapacity(500);
        scale->setFBackedUpSpace(120);
        scale->setFNotBackedUpSpace(40.5f);
        scale->setFDrawBackedupTab(true);
        scale->setFDrawNotBackedupTab(true);
        scale->setFDrawingScale(1);
        scale->setFTickColor(QColor(90, 90, 90));

        for (GaugeSideDetailController *panel : {&left, &right})
            panel->gaugeDetailSideView()->setParent(&window);
        // Three texts on the left and four on the right: the test expects the warning image to
        // show on the left panel and the view files button on the right one.
        left.setDataArray(QStringList{QStringLiteral("13,201"), QStringLiteral("55.1 GB"), QStringLiteral("accomplished")});
        right.setDataArray(QStringList{QStringLiteral("1,204"), QStringLiteral("3.2 GB"), QStringLiteral("17"),
                                       QStringLiteral("120 MB")});
        left.reAlignView();
        right.reAlignView();
        window.move(0, 0);
    }
    ~GaugesScreen()
    {
        // The hooks are static and outlive the fixture. Left set, the partner hook would read
        // through a dangling pointer on its next call.
        ViewsHooks::pictureCentres = nullptr;
        ViewsHooks::partnerGauge = nullptr;
    }

    // A block's frame in the window, Qt coordinates.
    QRect windowRect(const GaugeElementView *block) const
    {
        // mapTo walks up the parent chain, so the block must sit inside the window. The result can
        // index the screenshot directly, as the shot starts at the window's corner.
        return QRect(block->mapTo(&window, QPoint(0, 0)), block->size());
    }
};

} // namespace

TEST(GaugesScreenTest, GaugesPanelsAndScaleOnTheScreenWithTheRealPointer)
{
    testsupport::XvfbServer server(1024, 768);
    ASSERT_TRUE(startApplication(server)) << "Xvfb did not start";
    platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
    platform::ui::MainBundle::setPreferredLanguage(QStringLiteral("en"));
    // Pins ICU's default locale, so numbers formatted with it do not follow the machine's
    // settings. The status must start as U_ZERO_ERROR, since ICU calls do nothing when handed a
    // failure.
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("en_US", &status);
    {
        GaugesScreen screen;
        screen.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen.window));
        // On the 1024 by 768 screen but outside the 820 by 520 window, so no hover effect gets
        // into the shot.
        QCursor::setPos(1000, 750);
        const QImage shot = shoot(&screen.window);
        shot.save(testsupport::imageOutputFolder() + QStringLiteral("/views-gauges-screen.png"));

        // The screen is the widgets' own drawing.
        QImage offscreen(screen.window.size(), QImage::Format_RGB32);
        screen.window.render(&offscreen);
        // The pixel allowance is half a percent of the picture: 820 * 520 / 200 = 2132.
        EXPECT_TRUE(testsupport::imagesMatch(shot, offscreen, 8, shot.width() * shot.height() / 200,
                                             QStringLiteral("views-gauges-screen")));

        // Block edges where the layout put them: the stack frame's dark ring just left of each shown
        // block, the block's own shading from its left edge on.
        int shownBlocks = 0;
        for (const GaugeView *gauge : {screen.source, screen.destination}) {
            for (const GaugeElementView *block : gauge->gaugeElement()) {
                // The system block is left out of both the ring check and the count.
                if (block->isHidden() || block->isSystem())
                    continue;
                ++shownBlocks;
                const QRect r = screen.windowRect(block);
                const int midY = r.center().y();
                const QRgb inside = shot.pixel(r.left() + 3, midY);
                EXPECT_NE(inside, qRgb(77, 77, 77)) << "block body at " << r.left() << "," << midY;
                EXPECT_NE(inside, qRgb(204, 204, 204)) << "block body at " << r.left() << "," << midY;
                // The two greys fix the edge to the pixel: with the frame one pixel too far right
                // the light ring would be read here, and one too far left the dark ring would be
                // read on the next line.
                EXPECT_EQ(shot.pixel(r.left() - 1, midY), qRgb(77, 77, 77)) << "stack frame's dark ring";
                EXPECT_EQ(shot.pixel(r.left() - 2, midY), qRgb(240, 240, 240)) << "stack frame's light ring";
            }
        }
        // Seven categories less the system and one hidden block leave five in each gauge.
        EXPECT_EQ(shownBlocks, 5 + 5) << "source: 1024 bytes hide music; destination: other not selected";
        EXPECT_TRUE(screen.source->gaugeElement()[3]->isHidden());
        EXPECT_TRUE(screen.destination->gaugeElement()[5]->isHidden());
        EXPECT_FALSE(screen.left.gaugeDetailSideView()->warningImage()->isHidden());
        EXPECT_FALSE(screen.right.gaugeDetailSideView()->viewFilesButton()->isHidden());

        // The real pointer over a block shows its lines; leaving hides them.
        hvui::FramelessWindowPopup *popup = hvui::HVStaticMethods::framelessWindowPopup();
        const GaugeElementView *documents = screen.destination->gaugeElement()[0];
        const QRect target = screen.windowRect(documents);
        QCursor::setPos(screen.window.mapToGlobal(target.center() - QPoint(10, 0)));
        // Waits with the event loop running, so the enter event caused by the real pointer can be
        // delivered.
        EXPECT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 5000)) << "the pop-up shows";
        const QString lines = popup->fRolloverView()->fTextView()->toPlainText();
        EXPECT_EQ(lines, documents->hoverText());
        // 2000000000 bytes read as 2.0 GB because the units are decimal; in units of 1024 it would
        // be about 1.9.
        EXPECT_EQ(lines, QStringLiteral("Documents\n2.0 GB\n500 Files"));
        // Time for the pop-up to paint. Its picture is saved for viewing and not compared.
        QTest::qWait(200);
        const QImage withPopup = popup->screen()->grabWindow(0, popup->x(), popup->y(), popup->width(), popup->height()).toImage();
        withPopup.save(testsupport::imageOutputFolder() + QStringLiteral("/views-gauges-popup.png"));
        QCursor::setPos(1000, 750);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !popup->isVisible(); }, 5000)) << "leaving hides it";

        // Where the hidden music block would be (the source's lowest place): nothing shows.
        const GaugeElementView *music = screen.source->gaugeElement()[3];
        ASSERT_TRUE(music->isHidden());
        // The point is given y up in the 400 high gauge, so y 30 becomes 370 from the top.
        const QPoint low = screen.source->mapTo(&screen.window, YUpGeometry(400).toQt(CGPoint{20, 30}).toPoint());
        QCursor::setPos(screen.window.mapToGlobal(low));
        // That nothing appears cannot be waited for as an event, so a fixed time passes before the
        // check.
        QTest::qWait(500);
        EXPECT_FALSE(popup->isVisible());
        // Qt sends no pointer events to a hidden widget, so the handler is called directly to
        // prove that the block itself refuses to show its lines.
        const_cast<GaugeElementView *>(music)->mouseEntered(QPointF(screen.window.mapToGlobal(low)));
        EXPECT_FALSE(popup->isVisible()) << "a hidden block shows nothing";
        QCursor::setPos(1000, 750);
    }
}
