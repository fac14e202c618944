#pragma once

#include "app/restore-browser/widgets/HVGaugeSegmentView.h"

#include "platform/ui/CGContext.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

namespace hvapp {

using platform::ui::CGContext;

// The quotient, or 1.0 when the denominator is 0; a non-zero numerator over 0 also prints the
// failed-assertion line for "0 == numerator" on standard error and carries on.
float safeDivide(float numerator, float denominator);

// A vertical bar gauge of stacked segments (unflipped: y up, segment 0 lowest). The content height
// is shared among the segments by weight, every visible segment at least 28 points high, with gaps
// of separatorHeight() below the segments listed as separators; the segments between two
// separators form a group drawn as one framed block, and each learns its place in its group. One
// centred text line (the bottom label) sits under the bar. Every change of segments, separators or
// weights lays out again at once; a change of frame does not (callers call updateLayout()), it only
// keeps each segment on its y-up frame. Main thread only.
class HVGaugeView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMinimumSegmentHeight = 28.0;
    static constexpr double kBodyBottomStrip = 28.0;
    static constexpr double kContentInset = 9.0;
    static constexpr double kLabelBand = 20.0;

    // A gauge of 112 × 370 at (0, 0).
    explicit HVGaugeView(QWidget *parent = nullptr);
    // `frame` in the parent's y-up coordinates.
    explicit HVGaugeView(const CGRect &frame, QWidget *parent = nullptr);
    ~HVGaugeView() override;

    // A gauge holding `count` segments that `make` builds (empty frames), kept in the list but not
    // added as subviews, laid out once.
    static HVGaugeView *withSegmentCount(unsigned count, const std::function<HVGaugeSegmentView *()> &make,
                                         QWidget *parent = nullptr);
    template <class Segment>
    static HVGaugeView *withSegmentCount(unsigned count, QWidget *parent = nullptr)
    {
        return withSegmentCount(count, [] { return new Segment(); }, parent);
    }

    CGRect frame() const;
    void setFrame(const CGRect &frame);

    // Takes the segment as a subview (the gauge owns it) and lays out.
    void addSegment(HVGaugeSegmentView *segment);
    // Replaces the list entry only: no subview change, no layout. The gauge owns the new segment;
    // an old one that is not a subview is deleted. An index past the end changes nothing.
    void replaceSegmentAtIndex(unsigned index, HVGaugeSegmentView *segment);
    // Null past the end.
    HVGaugeSegmentView *segmentAtIndex(unsigned index) const;
    unsigned segmentCount() const { return unsigned(_segments.size()); }

    // A gap below segment i, which starts a new group; ignored unless 0 < i < segmentCount().
    void defineSeparatorAtIndex(unsigned index);
    QList<unsigned> separators() const;
    double separatorHeight() const { return _separatorHeight; }
    void setSeparatorHeight(double height);

    QString bottomLabel() const { return _bottomLabel; }
    // Shown as plain text; the view is not marked for redisplay.
    void setBottomLabel(const QString &label) { _bottomLabel = label; }

    // The groups of the last layout, lowest first.
    QList<QList<HVGaugeSegmentView *>> segmentGroups() const;

    CGRect gaugeBodyRect() const;
    CGRect gaugeContentRect() const;

    // The gauge's update: lays the segments out again.
    void updateLayout() { layoutSegments(); }
    void layoutSegments();
    // One pass of the weighted sizing over `pending`; answers whether it clamped a segment.
    bool continueProcessingSegmentsAtIndexes(QList<unsigned> &pending, double *remaining);

    // Drawing into a y-up context over the gauge's bounds.
    void drawBackgroundInRect(CGContext *context, const CGRect &rect);
    void drawLabel(CGContext *context);
    void drawGroupBackgrounds(CGContext *context);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QList<HVGaugeSegmentView *> _segments;
    QSet<unsigned> _separators;
    QString _bottomLabel;
    QList<QList<QPointer<HVGaugeSegmentView>>> _segmentGroups;
    double _separatorHeight = 6.0;
};

} // namespace hvapp
