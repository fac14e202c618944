/*
 * Keeps a segment's exact y-up frame and derives the widget's whole-pixel rectangle from it. Each
 * frame setter ends in placeOnFrame(), while a new weight asks the parent gauge for a fresh
 * layout, which sets the frames in turn.
 */
#include "app/restore-browser/widgets/HVGaugeSegmentView.h"

#include "app/restore-browser/widgets/HVGaugeView.h"

#include <cmath>

namespace hvapp {

HVGaugeSegmentView::HVGaugeSegmentView(const CGRect &frame, QWidget *parent) : QWidget(parent)
{
    setFrame(frame);
}

HVGaugeSegmentView::~HVGaugeSegmentView() = default;

void HVGaugeSegmentView::setWeight(float weight)
{
    _weight = weight < 0 ? 0 : weight;
    // The gauge is found through the parent, so a segment that is merely listed in a gauge stores
    // its weight without a layout.
    if (auto *gauge = qobject_cast<HVGaugeView *>(parentWidget()))
        gauge->updateLayout();
}

void HVGaugeSegmentView::setFrame(const CGRect &frame)
{
    _frame = frame;
    placeOnFrame();
}

void HVGaugeSegmentView::setFrameSize(double width, double height)
{
    setFrame(CGRect(_frame.minX(), _frame.minY(), width, height));
}

void HVGaugeSegmentView::setFrameOrigin(double x, double y)
{
    setFrame(CGRect(x, y, _frame.width(), _frame.height()));
}

void HVGaugeSegmentView::placeOnFrame()
{
    // Edges rounded one by one, so that stacked segments meet without a gap or an overlap.
    const double parentHeight = parentWidget() ? parentWidget()->height() : _frame.maxY();
    // In a parent 370 high, a frame from y 37 to 118.4 gets top 252 (from 251.6) and bottom 333.
    // The segment above starts at 118.4, so its bottom is 252 as well. Rounding heights instead
    // would let the edges drift apart.
    const int left = int(std::lround(_frame.minX()));
    const int right = int(std::lround(_frame.maxX()));
    const int top = int(std::lround(parentHeight - _frame.maxY()));
    const int bottom = int(std::lround(parentHeight - _frame.minY()));
    QWidget::setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

bool HVGaugeSegmentView::isHiddenSegment() const
{
    // A child that was never shown already carries the hidden state, so that flag alone would
    // count new segments as hidden. The explicit flag limits this to a deliberate hide.
    return testAttribute(Qt::WA_WState_ExplicitShowHide) && testAttribute(Qt::WA_WState_Hidden);
}

} // namespace hvapp
