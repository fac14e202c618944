#include "logkit/FRViewController.h"

#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/YUpGeometry.h"

#include "testsupport/ImageExpectations.h"

#include "ui_TestPanel.h"

#include <QPushButton>

#include <gtest/gtest.h>

using ferrow::FRViewController;

namespace {

// A controller whose interface file connects an outlet; its awake hook notes what it found.
class PanelController : public FRViewController {
    Q_OBJECT
public:
    explicit PanelController(const QString &nib)
    {
        loaded = initWithNibName(nib);
    }
    void awakeFromNib() override
    {
        awoken = true;
        outletAtAwake = addButton != nullptr;
        viewAtAwake = view() != nullptr;
    }

    QPushButton *addButton = nullptr;
    bool loaded = false;
    bool awoken = false;
    bool outletAtAwake = false;
    bool viewAtAwake = false;
};

// The code owning the "TestPanel" interface builds the form from its Designer file and connects
// the owner's outlets.
void registerTestPanel()
{
    platform::ui::InterfaceRegistry::instance().registerInterface(QStringLiteral("TestPanel"), [](QObject *owner) {
        auto *controller = qobject_cast<PanelController *>(owner);
        auto *view = new QWidget;
        Ui::TestPanel form;
        form.setupUi(view);
        controller->setView(view);
        controller->addButton = form.addButton;
    });
}

} // namespace

TEST(FRViewControllerTest, LoadsItsInterfaceFileConnectedAndAwake)
{
    testsupport::ensureWidgetApplication();
    registerTestPanel();
    PanelController controller(QStringLiteral("TestPanel"));
    EXPECT_TRUE(controller.loaded);
    EXPECT_TRUE(controller.awoken);
    EXPECT_TRUE(controller.outletAtAwake) << "outlets are connected before the hook";
    EXPECT_TRUE(controller.viewAtAwake);
    ASSERT_NE(controller.addButton, nullptr);
    EXPECT_EQ(controller.addButton->text(), QStringLiteral("Add"));

    PanelController unknown(QStringLiteral("NoSuchInterface"));
    EXPECT_FALSE(unknown.loaded);
    EXPECT_EQ(unknown.view(), nullptr);
    EXPECT_FALSE(unknown.awoken);
}

// Setting the same view or title again is safe; a parentless view goes with its controller, a
// view placed in a window stays the window's.
TEST(FRViewControllerTest, OwnsOnlyAParentlessView)
{
    testsupport::ensureWidgetApplication();
    QPointer<QWidget> loose = new QWidget;
    {
        FRViewController controller(loose.data());
        controller.setView(controller.view());
        controller.setTitle(QStringLiteral("Restore"));
        controller.setTitle(controller.title());
        EXPECT_EQ(controller.title(), QStringLiteral("Restore"));
        EXPECT_EQ(controller.view(), loose.data());
    }
    EXPECT_TRUE(loose.isNull());

    QWidget window;
    QPointer<QWidget> placed = new QWidget(&window);
    {
        FRViewController controller(placed.data());
    }
    EXPECT_FALSE(placed.isNull());
    FRViewController holder(placed.data());
    delete placed.data();
    EXPECT_EQ(holder.view(), nullptr) << "a view deleted elsewhere reads as none";
}

// setFrameHeight keeps the origin, the bottom-left corner in the unflipped parent: the view grows
// upwards on the screen.
TEST(FRViewControllerTest, FrameHeightKeepsTheBottomLeftOrigin)
{
    testsupport::ensureWidgetApplication();
    QWidget parent;
    parent.resize(300, 200);
    QWidget view(&parent);
    platform::ui::YUpGeometry::setFrame(&view, platform::ui::CGRect(10, 20, 100, 50));
    EXPECT_EQ(view.geometry(), QRect(10, 130, 100, 50));
    ferrow::setFrameHeight(&view, 80);
    EXPECT_EQ(platform::ui::YUpGeometry::frameOf(&view), platform::ui::CGRect(10, 20, 100, 80));
    EXPECT_EQ(view.geometry(), QRect(10, 100, 100, 80));
    EXPECT_EQ(ferrow::frameWidth(&view), 100);
    EXPECT_EQ(ferrow::frameHeight(&view), 80);
}

#include "FRViewControllerTest.moc"
