#pragma once

#include <QWidget>

namespace hvapp {

// The first-run window's content view: the kit's window background, in the active or inactive
// look as its window is, and up to three of the kit's engraved dividers in the rectangle inset 8
// points, 1 point narrower and 36 points shorter: the top divider, the one under the drive strip
// (eco) and the buttons row's, drawn in that order. All three are off after construction; the
// setters do not redisplay (the caller asks). The welcome page shows the top one only. Main thread.
class OB00View final : public QWidget {
    Q_OBJECT
public:
    explicit OB00View(QWidget *parent = nullptr);

    bool drawTopLine() const { return _drawTopLine; }
    bool drawBottomLine() const { return _drawBottomLine; }
    bool drawEcoLine() const { return _drawEcoLine; }
    void setDrawTopLine(bool flag) { _drawTopLine = flag; }
    void setDrawBottomLine(bool flag) { _drawBottomLine = flag; }
    void setDrawEcoLine(bool flag) { _drawEcoLine = flag; }

protected:
    void paintEvent(QPaintEvent *event) override;
    // The look follows the window's activation.
    void changeEvent(QEvent *event) override;

private:
    bool _drawTopLine = false;
    bool _drawBottomLine = false;
    bool _drawEcoLine = false;
};

} // namespace hvapp
