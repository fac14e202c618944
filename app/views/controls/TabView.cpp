/*
 * Paints the panel with its raised tab and keeps the tab buttons lined up beside that tab. Both
 * jobs take their positions from the selected tab through the same base offset, so the gaps stay
 * equal whichever tab is raised. Setters that affect the buttons move them at once, while painting
 * only reads the stored state. The title, the two flags and the selected tab are stored without a
 * repaint; setFTabRect asks for one, so calling it last brings the others to the screen.
 */
#include "app/views/controls/TabView.h"

#include "uikit/DrawingUtils.h"
#include "uikit/GradButton.h"
#include "uikit/GradientShading.h"

#include <QFont>
#include <QPainter>

using platform::ui::CGColor;
using platform::ui::CGContext;
using platform::ui::CGPoint;
using platform::ui::CGRect;

namespace hvapp {

namespace {

constexpr double kTabWidth = 128;
constexpr double kTabHeight = 30;
constexpr double kButtonWidth = 124;
constexpr double kButtonHeight = 29;
constexpr double kButtonSpacing = 131;
// Where the selected screen's button goes: beyond the window's right edge.
constexpr double kOutOfView = 744;

double baseOffset(int selectedTab)
{
    return selectedTab == 0 ? 69 : 71;
}

bool isTab(int tab)
{
    return tab >= 0 && tab <= 3;
}

} // namespace

TabView::TabView(QWidget *parent) : QWidget(parent)
{
}

TabView::~TabView() = default;

// Gives 69, 202, 333 and 464 for tabs 0 to 3; a value outside that range gets the plain base of
// 71.
double TabView::raisedTabOffset(int selectedTab)
{
    const double base = baseOffset(selectedTab);
    return selectedTab >= 1 && selectedTab <= 3 ? base + kButtonSpacing * selectedTab : base;
}

CGRect TabView::tabButtonFrame(int button, int selectedTab, double viewHeight)
{
    double x = kOutOfView;
    if (button != selectedTab) {
        // The 10 is the panel body's left margin, which the raised tab's offset leaves out. With
        // tab 1 selected, button 0 spans 81 to 205, the tab 212 to 340 and button 2 starts at 347,
        // so the gap is 7 on both sides.
        x = baseOffset(selectedTab) + 10 + kButtonSpacing * button;
        // The raised tab is 4 wider than a button: those after it move right.
        if (isTab(selectedTab) && button > selectedTab)
            x += 4;
    }
    // The frame's top edge lies 41 - 29 = 12 points below the view's top, whatever the height.
    return CGRect(x, viewHeight - 41, kButtonWidth, kButtonHeight);
}

void TabView::setFSelectedTab(int tab)
{
    _selectedTab = tab;
    placeTabButtons();
}

void TabView::setFTabRect(const CGRect &rect)
{
    _tabRect = rect;
    placeTabButtons();
    update();
}

void TabView::setTabButton(int tab, hvui::GradButton *button)
{
    // The tab number indexes a four-element array, so one outside 0 to 3 must be dropped here.
    if (!isTab(tab))
        return;
    _buttons[size_t(tab)] = button;
    placeTabButtons();
}

hvui::GradButton *TabView::tabButton(int tab) const
{
    return isTab(tab) ? _buttons[size_t(tab)].data() : nullptr;
}

void TabView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTabButtons();
}

void TabView::placeTabButtons()
{
    for (int i = 0; i < 4; ++i) {
        hvui::GradButton *button = _buttons[size_t(i)];
        // A slot is empty until a button is set, and becomes null again when its button is
        // destroyed, because the array holds QPointers.
        if (!button)
            continue;
        const CGRect frame = tabButtonFrame(i, _selectedTab, height());
        // y-up in this view to Qt's top-left in the button's parent.
        QPoint topLeft(qRound(frame.minX()), qRound(height() - frame.minY() - frame.height()));
        // A button may sit under another parent than this view. Its geometry is relative to that
        // parent, so the point goes through global coordinates.
        if (QWidget *parent = button->parentWidget(); parent && parent != this)
            topLeft = parent->mapFromGlobal(mapToGlobal(topLeft));
        button->setGeometry(QRect(topLeft, QSize(int(frame.width()), int(frame.height()))));
    }
}

void TabView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    CGContext *c = &context;
    c->setShouldAntialias(true);

    const CGRect B(0, 0, width(), height());
    const int s = _selectedTab;
    const CGRect R1(B.minX() + 10, B.minY() + 10, B.width() - 18, B.height() - 20);
    const double offset = raisedTabOffset(s);
    const CGRect T(offset, 0, kTabWidth, kTabHeight);

    // Outline, inner edge and fill, each one point inside the last.
    c->beginPath();
    hvui::addTabShape(c, R1, 6, 6, T);
    c->setRGBFillColor(0.302f, 0.302f, 0.302f, 1);
    c->fillPath();

    const CGRect R2(R1.minX() + 1, R1.minY() + 1, R1.width() - 2, R1.height() - 2);
    // The offset counts from the body's left edge, which has already moved in by one. Taking 2 off
    // the width therefore leaves one point on each side: for tab 1 the outline spans 212 to 340,
    // this shape 213 to 339 and the fill 214 to 338.
    const CGRect T2(offset, 0, kTabWidth - 2, kTabHeight);
    c->beginPath();
    hvui::addTabShape(c, R2, 5, 5, T2);
    c->setRGBFillColor(1, 1, 1, 1);
    c->fillPath();

    const CGRect R3(R2.minX() + 1, R2.minY() + 1, R2.width() - 2, R2.height() - 2);
    const CGRect T3(offset, 0, kTabWidth - 4, kTabHeight);
    c->saveGState();
    c->beginPath();
    hvui::addTabShape(c, R3, 4, 4, T3);
    c->clip();
    hvui::doSimpleAxialShading(c, CGPoint{R3.minX(), R3.minY() + 0.82 * R3.height()}, CGPoint{R3.minX(), R3.minY()},
                               24, 0, 0);
    c->restoreGState();

    // The title from its point on (the text's lower-left corner), however wide it is.
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    font.setPixelSize(12);
    const QFontMetricsF metrics(font);
    // Centres the label frame, not the text, 4 points right of the tab's middle: 14 is the body's
    // margin of 10 plus 4, and 64 is half the tab's width. For tab 1 and a frame 60 wide the title
    // starts at 202 + 78 - 30 = 250.
    const double titleX = offset + 14 + 64 - _tabRect.width() / 2;
    const double titleY = _tabRect.minY() + 4;
    const double titleWidth = metrics.horizontalAdvance(_tabTitle) + 2;
    c->drawText(CGRect(titleX, titleY, titleWidth, metrics.height()), Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                _tabTitle, font, CGColor(0.302f, 0.302f, 0.302f, 1));

    const CGRect D(B.minX() + 12, B.minY() + 10, B.width() - 23, B.height() - 56);
    // The divider helpers take no context argument; they rely on the one made current at the top
    // of this method.
    hvui::drawTopDivider(D);
    hvui::drawEcoDivider(D);
    hvui::drawButtonsRowDivider(D);
    if (_drawVerticalRule)
        hvui::drawVerticalInnerSectionDivider(CGRect(D.minX() + D.width() / 2 - 156, D.minY() + 48, 10, D.height() - 207));

    if (_drawGroupingHighlight) {
        c->beginPath();
        // Fixed coordinates: the highlight does not follow the view's size.
        hvui::addRoundedRectToPath(c, CGRect(22, 100, 596, 400), 9, 9, 0);
        c->setRGBFillColor(0, 0, 0, 0.12f);
        c->fillPath();
    }
}

} // namespace hvapp
