/*
 * Builds the sample window and puts fixed figures in its views. The build function is registered
 * under the interface's name before create() needs it; create() loads that interface, which sets
 * the controller's outlets, then awakeFromNib() fills them, and the window is shown last. Both
 * tables read one DirectoryDataModel, so a single reset refreshes the two. Positions come in two
 * kinds, Qt's y-down geometry and y-up points measured from the bottom edge, and moveBar()
 * converts from the second to the first.
 */
#include "app/views/windows/BoilerplateViews.h"

#include "app/views/GaugeCategories.h"
#include "app/views/ScreenState.h"
#include "app/views/controls/HVTableView.h"
#include "app/views/gauges/GaugeElementView.h"
#include "app/views/gauges/GaugeView.h"
#include "app/views/gauges/Scale.h"
#include "app/views/windows/DirectoryDataModel.h"
#include "app/views/windows/SampleBackground.h"
#include "app/views/windows/WindowLoading.h"
#include "platform/core/Logger.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/InterfaceRegistry.h"
#include "uikit/DrawingUtils.h"
#include "uikit/HVStaticMethods.h"

#include <QFont>
#include <QHeaderView>
#include <QPainter>

namespace hvapp {

namespace {

constexpr int kViewsSampleWindowWidth = 640;
constexpr int kViewsSampleWindowHeight = 460;

// The sample tables' columns: the three keys and one that names none (its cells stay empty).
const QStringList &sampleColumns()
{
    // The order fixes the column numbers: awakeFromNib() sets its widths by index, so a key moved
    // here needs its width moved there.
    static const QStringList columns{QStringLiteral("selected"), QStringLiteral("name"), QStringLiteral("size"),
                                     QStringLiteral("kind")};
    return columns;
}

void styleSampleTable(HVTableView *table)
{
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(18);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
}


} // namespace

FirstTypeView::FirstTypeView(QWidget *parent) : QWidget(parent), _tableView(new HVTableView(this))
{
    // The same size as build() gives the whole view, so the table covers it; a change to one needs
    // the other.
    _tableView->setGeometry(0, 0, 260, 130);
    styleSampleTable(_tableView);
}

SecondTypeView::SecondTypeView(QWidget *parent) : QWidget(parent), _tableView(new HVTableView(this))
{
    _tableView->setGeometry(0, 0, 260, 130);
    styleSampleTable(_tableView);
}

QHeaderView *SecondTypeView::fTableHeaderView() const
{
    return _tableView->horizontalHeader();
}

void BoilerplateView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    platform::ui::CGContext context(&painter, platform::ui::CGContext::Orientation::YUp, height());
    // The hvui helper below takes no context argument, so this one has to be the current context
    // while it draws.
    platform::ui::CGContext::CurrentScope current(&context);
    hvui::drawGuidelineRect(platform::ui::CGRect(0, 0, width(), height()));
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    font.setPixelSize(12);
    const QFontMetricsF metrics(font);
    const QString sample = QStringLiteral("Active Tab");
    // The text's baseline at the point, as the text matrix draws it.
    auto drawAt = [&](double y, const platform::ui::CGColor &colour) {
        // The text sits on the bottom edge of the rectangle, which lies one descent under y, so
        // the baseline lands on y itself. With a descent of 3 and y = 400 the rectangle starts at
        // 397 and the baseline is at 400.
        context.drawText(platform::ui::CGRect(0, y - metrics.descent(), metrics.horizontalAdvance(sample) + 2, metrics.height()),
                         Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, sample, font, colour);
    };
    // Heights count from the bottom edge: build() makes the view 428 high, so this baseline is 28
    // points below the top.
    drawAt(400, platform::ui::CGColor(1, 1, 1, 1));
    drawAt(401, platform::ui::CGColor(0.302f, 0.302f, 0.302f, 1));
}

// The "BoilerplateViews" interface: the window and its outlets, placed y-down.
struct BoilerplateViewsOutlets {
    static void build(QObject *owner)
    {
        // An owner of another class gives null here: nothing is built and its outlets stay as they
        // were.
        auto *c = qobject_cast<BoilerplateViews *>(owner);
        if (!c)
            return;
        // Has no parent, so the controller owns it and deletes it; the views made below are its
        // children and go with it.
        auto *window = new SampleBackground;
        window->setWindowTitle(QStringLiteral("BoilerplateViews"));
        window->resize(kViewsSampleWindowWidth, kViewsSampleWindowHeight);
        c->_window = window;
        c->_firstTypeView = new FirstTypeView(window);
        c->_firstTypeView->setGeometry(24, 24, 260, 130);
        c->_secondTypeView = new SecondTypeView(window);
        c->_secondTypeView->setGeometry(24, 170, 260, 130);
        // A gauge with its scale beside it (y-up frames in the window).
        c->_gauge = new GaugeView(platform::ui::CGRect(310, 30, 112, 400), window);
        // In a window 460 high, a bottom edge at 67 and a height of 300 put the scale's top 460 −
        // 67 − 300 = 93 below the window's top.
        c->_scale = new Scale(platform::ui::CGRect(428, 67, 42, 300), window);
        c->_boilerplateView = new BoilerplateView(window);
        c->_boilerplateView->setGeometry(486, 16, 134, 428);
    }
};

namespace {
// Runs as the program's static objects are set up, so the name is known by the time main code
// calls create().
const bool kBoilerplateViewsRegistered = [] {
    BoilerplateViews::registerInterface();
    return true;
}();
} // namespace

void BoilerplateViews::registerInterface()
{
    platform::ui::InterfaceRegistry::instance().registerInterface(QStringLiteral("BoilerplateViews"),
                                                                  &BoilerplateViewsOutlets::build);
}

std::unique_ptr<BoilerplateViews> BoilerplateViews::create()
{
    (void)kBoilerplateViewsRegistered;
    // The constructor is private, so std::make_unique cannot be used here. On a failed load the
    // pointer deletes the half-made controller.
    std::unique_ptr<BoilerplateViews> controller(new BoilerplateViews);
    // The window is passed as a function because _window is still null at this point; it is read
    // after build() has set it.
    if (!loadWindowInterface(QStringLiteral("BoilerplateViews"), controller.get(), [&] { return controller->_window; },
                             QStringLiteral("BoilerplateViews.xib not loaded!")))
        return nullptr;
    controller->awakeFromNib();
    showInFront(controller->_window);
    return controller;
}

BoilerplateViews::~BoilerplateViews()
{
    // Takes the views with it. The data model is the controller's own child and is destroyed
    // later, by the QObject base, so the tables never outlive their model.
    delete _window;
}

void BoilerplateViews::awakeFromNib()
{
    _dataContainer = new DirectoryDataModel(sampleColumns(), this);
    for (HVTableView *table : {_firstTypeView->fTableView(), _secondTypeView->fTableView()}) {
        table->setModel(_dataContainer);
        table->setColumnWidth(0, 60);
        table->setColumnWidth(1, 72);
        table->setColumnWidth(2, 56);
    }

    // A destination gauge of the root volume with every category backed up, and its scale.
    const QStringList &names = GaugeCategories::internalNames();
    // The category names are taken by element index, so the list needs at least kElementCount
    // entries.
    for (int i = 0; i < GaugeView::kElementCount; ++i) {
        GaugeElementStore *record = _gauge->gaugeElement()[size_t(i)]->elementStore();
        // The figures grow with the index: 2,000,000,000 bytes and 100 files for the first
        // element, 4,000,000,000 and 200 for the second. The ull suffix keeps the product in 64
        // bits, as the second would already overflow an int.
        record->setStoredBytes(2'000'000'000ull * std::uint64_t(i + 1));
        record->setStoredFiles(std::uint64_t(100 * (i + 1)));
        _gauge->setBackupState(1, names.at(i));
        _gauge->setSelectedState(1, names.at(i));
    }
    _gauge->setType(1);
    _gauge->setVolumePath(QStringLiteral("/"));
    _gauge->setUILocationID(int(kFPARLOR_BACKUP_SCREEN));
    // Called once the figures, states, type and volume are in place, so that the update works from
    // the full set.
    _gauge->updateGauge();
    _scale->setFScaleType(1);
    _scale->setFDestinationCapacity(500);
    _scale->setFBackedUpSpace(250);
    _scale->setFDrawBackedupTab(true);
    _scale->setFDrawingScale(1);
    doInventoryScreen();
}

void BoilerplateViews::updateDataModel(QObject *)
{
    // One model feeds both tables: both reload.
    _dataContainer->setData();
}

// An index past the end of the list does nothing. The point is the bar's lower left corner,
// measured from the parent's bottom edge.
void BoilerplateViews::moveBar(int index, platform::ui::CGPoint origin)
{
    if (index >= _fArrayOfGradBars.size())
        return;
    QWidget *bar = _fArrayOfGradBars[index];
    QWidget *parent = bar->parentWidget();
    const int parentHeight = parent ? parent->height() : 0;
    // QWidget::move() wants the top edge from above: in a parent 460 high, a bar 30 high at y =
    // 120 goes to 460 − 120 − 30 = 310.
    bar->move(qRound(origin.x), qRound(parentHeight - origin.y - bar->height()));
}

void BoilerplateViews::setFBar1Origin(platform::ui::CGPoint origin)
{
    // Stored even when there is no bar to move, so the getter returns the point last set.
    _fBar1Origin = origin;
    moveBar(0, origin);
}

void BoilerplateViews::setFBar2Origin(platform::ui::CGPoint origin)
{
    _fBar2Origin = origin;
    moveBar(1, origin);
}

void BoilerplateViews::setBarCenterPoints()
{
    // Read at each call, so a resized window needs another call. At 640 wide, bar 2 is at x = 640
    // − 173 = 467; with no window the width counts as 0.
    const double width = _window ? _window->width() : 0;
    setFBar1Origin({50, 120});
    setFBar2Origin({width - 173, 120});
    _fArrayOfCenterPoints = {{70, 120}, {width - 173, 120}};
}

} // namespace hvapp
