#pragma once

#include "app/restore-browser/widgets/TriangleButton.h"

#include "platform/ui/CGGeometry.h"

#include <QPointer>
#include <QWidget>

namespace hvapp {

using platform::ui::CGRect;

// The two-panel disclosure view of the retrieve screen: the top panel (retrieve all files) and
// the bottom panel (retrieve selected files), each under its triangle button; one is open at a
// time. State 0: the top panel open, its button at the top and the other button at the bottom;
// state 1: the bottom panel open, its button right under the top one. An open panel's own
// triangle cannot close it. Unflipped: frames are y-up, computed once for the size given at
// creation. Starts in state 1. Main thread only.
class OutlookView : public QWidget {
    Q_OBJECT
public:
    // `frame` in the parent's y-up coordinates.
    explicit OutlookView(const CGRect &frame, QWidget *parent = nullptr);
    ~OutlookView() override;

    // The two panels (from the screen's interface), then the awake hook that places them.
    void setPanels(QWidget *topView, QWidget *bottomView);
    void awakeFromNib();

    int state() const { return _state; }
    // 0 or 1 change the screen; any other value is only stored.
    void setState(int state);
    // A triangle was clicked.
    void buttonClicked(TriangleButton *sender);

    TriangleButton *topButton() const { return _topButton; }
    TriangleButton *bottomButton() const { return _bottomButton; }
    QWidget *topView() const { return _topView; }
    QWidget *bottomView() const { return _bottomView; }
    CGRect topButtonFrame(int index) const { return _topButtonFrame[index ? 1 : 0]; }
    CGRect bottomButtonFrame(int index) const { return _bottomButtonFrame[index ? 1 : 0]; }
    CGRect topViewFrame() const { return _topViewFrame; }
    CGRect bottomViewFrame() const { return _bottomViewFrame; }

private:
    TriangleButton *_topButton;
    TriangleButton *_bottomButton;
    QPointer<QWidget> _topView;
    QPointer<QWidget> _bottomView;
    CGRect _topButtonFrame[2];
    CGRect _bottomButtonFrame[2];
    CGRect _topViewFrame;
    CGRect _bottomViewFrame;
    int _state = 0;
};

} // namespace hvapp
