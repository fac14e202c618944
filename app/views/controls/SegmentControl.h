#pragma once

#include <QList>
#include <QRect>
#include <QWidget>

#include <optional>

namespace hvui {
class GradButton;
}

namespace hvapp {

class SegmentControl;

// Hears every press of a segment control, also a press on the segment already pressed.
class SegmentControlDelegate {
public:
    virtual ~SegmentControlDelegate() = default;
    virtual void segmentControlDidChangeSelection(SegmentControl *control, int index) = 0;
};

// A row of the kit's segment buttons acting as mutually exclusive segments. The control draws
// nothing itself: it owns the buttons, keeps one colour scheme and one state word per segment and
// pushes both into the buttons' cells. Segment i is the button tagged i; it overlaps its left
// neighbour by 7 points. Segment 0 starts pressed (scheme 20, state 2), the others normal (21, 0x20).
// Main thread only.
class SegmentControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kStateDisabled = 1;
    static constexpr int kStatePressed = 2;
    static constexpr int kStateNormal = 0x20;

    // Two segments.
    explicit SegmentControl(const QRect &frame, QWidget *parent = nullptr);
    SegmentControl(const QRect &frame, unsigned count, QWidget *parent = nullptr);
    ~SegmentControl() override;

    int count() const { return int(_btnArray.size()); }
    hvui::GradButton *button(int index) const;

    // Ignored for a column outside the control.
    void setTitle(const QString &title, unsigned column);
    // Replaces one segment's state, then pushes every scheme and state.
    void setState(int state, int column);
    // The first segment whose state is not normal; -1 when all are.
    int pressedState() const;
    // Makes `index` the only pressed segment when it is normal now.
    void selectButtonAtIndex(int index);

    // A press from code: the segment's index. Selects it and tells the delegate.
    void doSegmentAction(int index);
    // A press of a segment button (the cells' action): its tag is the index.
    Q_INVOKABLE void doSegmentAction(QObject *sender);

    // NO saves the segments' states and shows every segment disabled; YES puts the saved states
    // back. Only the segments change: the widget's own enabled state is left alone.
    void setEnabled(bool enabled);

    // Pushes the schemes and states into the cells.
    void setSchemes();
    QList<int> fArrayOfSchemes() const { return _schemeArray; }
    QList<int> fArrayOfPressedState() const { return _stateArray; }
    // Replace the per-segment arrays without a push. An array of another length than the
    // control's is refused (false).
    bool setFArrayOfSchemes(const QList<int> &schemes);
    bool setFArrayOfPressedState(const QList<int> &states);

    // Not owned: the delegate outlives the control or clears itself.
    void setDelegate(SegmentControlDelegate *delegate) { _delegate = delegate; }
    SegmentControlDelegate *delegate() const { return _delegate; }

private:
    bool isColumn(int column) const { return column >= 0 && column < count(); }

    SegmentControlDelegate *_delegate = nullptr;
    QList<hvui::GradButton *> _btnArray;
    QList<int> _schemeArray;
    QList<int> _stateArray;
    // The states the first setEnabled(false) saved; none while the control is not disabled.
    std::optional<QList<int>> _stateArrayCopy;
};

} // namespace hvapp
