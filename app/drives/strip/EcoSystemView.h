#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QParallelAnimationGroup;

namespace hvui {
class GradButton;
}

namespace hvapp {

class EcoSystemItemController;
class GaugeView;

// The drive strip: the source item on the left, up to three visible destination items, a gauge
// under each and, on the backup and retrieve screens, an arrow from the source to the first
// destination. It paints nothing of its own: its drawing pass lays its subviews out for the
// screen state (y-up frames, platform/ui YUpGeometry) and shows or hides them. It slides the
// destination row one place in a one-second animation. The inventory above it gives it the item of
// the target volume and its two scroll buttons through hooks. Main thread only.
class EcoSystemView : public QWidget {
public:
    explicit EcoSystemView(QWidget *parent = nullptr);
    ~EcoSystemView() override;

    // Whether the button is the icon of one of the strip's source items.
    bool containsSourceButton(const hvui::GradButton *button) const;
    QList<EcoSystemItemController *> fArrayOfSourceDiskButtons() const;
    void setFArrayOfSourceDiskButtons(const QList<EcoSystemItemController *> &items);
    // Keeps the destination items in display order and collects the gauges again.
    void setFArrayOfDestinationDiskButtons(const QList<EcoSystemItemController *> &items);
    QList<EcoSystemItemController *> fArrayOfDestinationDiskButtons() const;
    // The horizontal centre of every item, source items first (only x is used).
    void setFArrayOfImageCenterPoints(const QList<QPointF> &points) { _centers = points; }
    QList<QPointF> fArrayOfImageCenterPoints() const { return _centers; }
    void setArrowImageView(QLabel *arrow) { _arrow = arrow; }
    QLabel *arrowImageView() const { return _arrow; }
    // Stored only: the change shows at the next drawing pass.
    void setFDelegateState(int state) { _delegateState = state; }
    int fDelegateState() const { return _delegateState; }
    void setFDrawGauges(bool on) { _drawGauges = on; }
    bool fDrawGauges() const { return _drawGauges; }
    bool fDoAnimDraw() const { return _doAnimDraw; }
    QList<GaugeView *> fSourceGaugeArray() const;
    QList<GaugeView *> fDestinationGaugeArray() const;
    QParallelAnimationGroup *theAnimation() const { return _animation; }

    // The inventory's item of the target volume, and its scroll buttons.
    void setTargetItemProvider(std::function<EcoSystemItemController *()> provider) { _targetItem = std::move(provider); }
    void setScrollButtons(QWidget *left, QWidget *right);

    // The drawing pass's layout (it also runs on every paint).
    void drawRect();
    // Slides the destination items: 0 one place to the right (the last wraps to the first slot),
    // 1 one place to the left. Fewer destinations than the slide reads frames of (three for 0,
    // two for 1), or another direction, do nothing.
    void slideItems(int direction);
    // The slides asked so far, for the owner's checks.
    QList<int> slides() const { return _slides; }
    QString description() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    EcoSystemItemController *targetItem() const { return _targetItem ? _targetItem() : nullptr; }
    void collectGauges();
    void adopt(GaugeView *gauge);
    void placeGauge(GaugeView *gauge, qreal cx);
    void setNameVisibility(EcoSystemItemController *item) const;
    void slideEnded();

    int _delegateState = 0;
    QList<QPointer<EcoSystemItemController>> _sources;
    QList<QPointer<EcoSystemItemController>> _destinations;
    QList<QPointF> _centers;
    QLabel *_arrow = nullptr;
    QParallelAnimationGroup *_animation = nullptr;
    bool _doAnimDraw = false;
    bool _drawGauges = true;
    QList<QPointer<GaugeView>> _sourceGauges;
    QList<QPointer<GaugeView>> _destinationGauges;
    QList<QPointer<GaugeView>> _adopted; // every gauge made a subview; given back when the strip goes
    std::function<EcoSystemItemController *()> _targetItem;
    QPointer<QWidget> _scrollLeft;
    QPointer<QWidget> _scrollRight;
    QList<int> _slides;
    QList<QPointer<QWidget>> _faded; // views given an opacity effect by the running slide
};

} // namespace hvapp
