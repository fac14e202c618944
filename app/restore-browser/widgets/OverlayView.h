#pragma once

#include <QPointer>
#include <QWidget>

namespace hvui {
class SpinningIndicator;
}

namespace hvapp {

// The busy cover laid over the retrieve outline while the name filter runs: it draws nothing but a
// 30 × 30 spinning indicator in its middle, and while it is shown it swallows the mouse and the
// keys, its own and those of the view it covers (the outline may still hold the keyboard focus).
// Main thread only.
class OverlayView : public QWidget {
    Q_OBJECT
public:
    // `frame` in the parent's coordinates; the indicator is started at once.
    explicit OverlayView(const QRect &frame, QWidget *parent = nullptr);
    ~OverlayView() override;

    // Takes the covered view's frame in its parent, becomes its sibling on top, and from now on
    // drops the view's mouse, wheel and key events while the cover is shown.
    void cover(QWidget *view);
    QWidget *progress() const;
    bool isAnimating() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void centreProgress();

    hvui::SpinningIndicator *_progress;
    QPointer<QWidget> _covered;
};

} // namespace hvapp
