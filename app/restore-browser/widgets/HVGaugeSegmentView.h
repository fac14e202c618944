#pragma once

#include "platform/ui/CGGeometry.h"

#include <QWidget>

namespace hvapp {

using platform::ui::CGRect;

// One segment of an HVGaugeView: a weight (its share of the gauge's height, never negative) and
// its place in its group (geometry: 1 top, 2 bottom, 3 inner, 4 alone; 0 until the first layout).
// The segment keeps its frame as the gauge gave it, fractional, in the gauge's y-up coordinates;
// the widget stands on that frame with its edges rounded to whole pixels. The base draws nothing.
// Main thread only.
class HVGaugeSegmentView : public QWidget {
    Q_OBJECT
public:
    explicit HVGaugeSegmentView(const CGRect &frame = CGRect(), QWidget *parent = nullptr);
    ~HVGaugeSegmentView() override;

    float weight() const { return _weight; }
    // A negative weight is stored as 0; the gauge holding the segment lays out again at once.
    void setWeight(float weight);
    // QWidget's own geometry() is the widget's rectangle, hence the longer names.
    int segmentGeometry() const { return _geometry; }
    void setSegmentGeometry(int geometry) { _geometry = geometry; }

    // The frame in the parent's y-up coordinates, as last set (not rounded).
    CGRect frame() const { return _frame; }
    void setFrame(const CGRect &frame);
    double frameHeight() const { return _frame.height(); }
    // Width and height, origin unchanged.
    void setFrameSize(double width, double height);
    void setFrameHeight(double height) { setFrameSize(_frame.width(), height); }
    void setFrameOrigin(double x, double y);
    // Places the widget on its frame again (the parent's height changed).
    void placeOnFrame();

    // Hidden by its own flag (setHidden), whether or not a parent is shown.
    bool isHiddenSegment() const;

private:
    float _weight = 0;
    int _geometry = 0;
    CGRect _frame;
};

} // namespace hvapp
