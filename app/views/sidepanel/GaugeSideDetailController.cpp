/*
 * Builds a gauge side panel in code, loads it into a controller and places it beside the drive
 * pictures. The constructor registers the builder and then loads the interface by name; the
 * builder hands the panel and its button to the controller, and the awake step styles the button,
 * passes the type on and places the panel. Rows go straight through to the panel, which holds
 * them. A click on the button fetches the failed files through ViewsHooks and passes them to the
 * sheet. The panel is looked up again at each use, and a missing one is tolerated.
 */
#include "app/views/sidepanel/GaugeSideDetailController.h"

#include "app/views/ViewsHooks.h"

#include "platform/core/TLFormat.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/HVStaticMethods.h"

#include <QLabel>
#include <QPushButton>

#include <mutex>

namespace hvapp {

using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::MainBundle;
using platform::ui::YUpGeometry;

const QString GaugeSideDetailController::kInterfaceName = QStringLiteral("GaugeSideDetail");

namespace {

// The interface "GaugeSideDetail": the panel, 86 × 315, with its five text fields, the picture
// and the view-files button, whose action is the owner's viewFiles.
void buildGaugeSideDetail(QObject *owner)
{
    auto *controller = qobject_cast<GaugeSideDetailController *>(owner);
    auto *view = new GaugeSideDetailView(CGRect(0, 0, 86, 315));
    auto field = [view] {
        auto *label = new QLabel(view);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setContentsMargins(0, 0, 0, 0);
        label->setMargin(0);
        return label;
    };
    QLabel *heading = field();
    QLabel *backedUpFiles = field();
    QLabel *notBackedUpFiles = field();
    QLabel *backedUpSize = field();
    QLabel *notBackedUpSize = field();
    auto *image = new QLabel(view);
    // The picture and the button get their final sizes here: the panel's layout moves them but
    // keeps the size they already have. 22 × 20 is also the size at which the panel paints its
    // artwork.
    image->resize(22, 20);
    image->setAlignment(Qt::AlignCenter);
    auto *button = new QPushButton(view);
    button->resize(76, 17);
    view->setOutlets(heading, backedUpFiles, notBackedUpFiles, backedUpSize, notBackedUpSize, image, button);
    if (controller) {
        // The awake step gives the panel its type and styles the button, so both must be handed
        // over while the interface is being built.
        controller->setView(view);
        controller->setViewFilesButtonOutlet(button);
        // The controller is the connection's context object, so Qt drops the connection when the
        // controller is destroyed and a later click cannot reach it.
        QObject::connect(button, &QPushButton::clicked, controller, [controller] { controller->viewFiles(); });
    }
}

} // namespace

void GaugeSideDetailController::registerInterface()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        platform::ui::InterfaceRegistry::instance().registerInterface(kInterfaceName, buildGaugeSideDetail);
    });
}

GaugeSideDetailController::GaugeSideDetailController(int type, QObject *parent)
    : FRViewController(parent), _viewType(type)
{
    // Registration comes first because the load finds the builder by its name. The type is already
    // stored by the initialiser list, which matters because awakeFromNib runs inside the load and
    // reads it.
    registerInterface();
    initWithNibName(kInterfaceName);
}

GaugeSideDetailController::~GaugeSideDetailController() = default;

void GaugeSideDetailController::awakeFromNib()
{
    if (_viewFilesButton) {
        // A link: blue, underlined, centred, without a border.
        const QColor blue = hvui::HVStaticMethods::blueColor();
        _viewFilesButton->setText(MainBundle::localizedString(QStringLiteral("GENERIC_HYPERLINK_VIEWFILES")));
        _viewFilesButton->setFlat(true);
        _viewFilesButton->setCursor(Qt::PointingHandCursor);
        _viewFilesButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; "
                                                       "color: %1; text-decoration: underline; font-family: Helvetica; "
                                                       "font-size: 11px; text-align: center; }")
                                            .arg(blue.name(QColor::HexRgb)));
    }
    if (GaugeSideDetailView *panel = gaugeDetailSideView())
        panel->setType(_viewType);
    reAlignView();
    _failedFilesArray.clear();
}

GaugeSideDetailView *GaugeSideDetailController::gaugeDetailSideView() const
{
    // The cast answers null both when there is no view and when the view is of another class, so
    // callers test the result before using it.
    return qobject_cast<GaugeSideDetailView *>(view());
}

QStringList &GaugeSideDetailController::getDataArray()
{
    // Without a panel (its interface did not load) the rows go nowhere: an empty list of the
    // controller's own, emptied at each call.
    GaugeSideDetailView *panel = gaugeDetailSideView();
    if (!panel) {
        _noRows.clear();
        return _noRows;
    }
    return panel->dataArray();
}

void GaugeSideDetailController::setDataArray(const QVariantList &rows)
{
    if (GaugeSideDetailView *panel = gaugeDetailSideView())
        panel->setDataArray(rows);
}

void GaugeSideDetailController::setDataArray(const QStringList &rows)
{
    if (GaugeSideDetailView *panel = gaugeDetailSideView())
        panel->setDataArray(rows);
}

void GaugeSideDetailController::reAlignView()
{
    GaugeSideDetailView *panel = gaugeDetailSideView();
    if (!panel)
        return;
    const std::vector<CGPoint> centres = ViewsHooks::currentPictureCentres();
    if (centres.size() < 2)
        return;
    CGRect rect;
    // With the first centre at x 200 the left panel starts at 200 - 56 - 86 - 2 = 56 and ends at
    // 142, 58 short of the centre. With the second centre at x 500 the right panel starts at 558.
    if (_viewType == 0 || _viewType == 3)
        rect = CGRect(centres[0].x - 56 - 86 - 2, 96, 86, 315);
    else if (_viewType == 1 || _viewType == 2)
        rect = CGRect(centres[1].x + 56 + 2, 96, 86, 315);
    else
        return;
    // A panel without a parent takes the window rectangle as it stands. Otherwise the y axis is
    // turned twice, by the window's height and then by the superview's. In a window 600 high, y 96
    // becomes Qt top 600 - 96 - 315 = 189; a superview 50 down and 550 high sees 139, and 550 -
    // 139 - 315 gives 96 again.
    if (QWidget *superview = panel->parentWidget()) {
        // Window coordinates (y up) into the superview's.
        QWidget *window = panel->window();
        const QRectF inWindow = YUpGeometry(window->height()).toQt(rect);
        const QPoint topLeft = superview->mapFrom(window, inWindow.topLeft().toPoint());
        rect = YUpGeometry(superview->height()).fromQt(QRectF(QPointF(topLeft), inWindow.size()));
    }
    YUpGeometry::setFrame(panel, rect);
}

void GaugeSideDetailController::viewFiles()
{
    // Each click fetches the list afresh and stores it before the sheet runs, so
    // failedFilesArray() answers the same files the sheet was given.
    _failedFilesArray = ViewsHooks::currentFailedFiles();
    ViewsHooks::runFailedFilesSheet(_failedFilesArray);
}

QString GaugeSideDetailController::description() const
{
    GaugeSideDetailView *panel = gaugeDetailSideView();
    const CGRect frame = panel ? YUpGeometry::frameOf(panel) : CGRect();
    const QString frameText = QStringLiteral("{{%1, %2}, {%3, %4}}")
                                  .arg(frame.minX())
                                  .arg(frame.minY())
                                  .arg(frame.width())
                                  .arg(frame.height());
    const QString rows = panel ? panel->dataArray().join(QLatin1Char('\n')) : QString();
    return TLFormat::format(QStringLiteral("controller %p\n%@\n%@"), static_cast<const void *>(this), frameText, rows);
}

} // namespace hvapp
