#pragma once

#include <QProgressBar>
#include <QTimer>

namespace hvui {

// A busy indicator in spinning style: twelve grey spokes around the centre, the darkest one
// turning a step every 80 ms while the indicator is shown. It scales to the smaller side of its
// frame. As a progress bar it is always indeterminate and never shows a text.
class SpinningIndicator : public QProgressBar {
public:
    explicit SpinningIndicator(QWidget *parent = nullptr);

    bool animating() const { return _timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer _timer;
    int _step = 0;
};

} // namespace hvui
