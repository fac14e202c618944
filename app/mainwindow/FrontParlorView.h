#pragma once

#include <QPixmap>
#include <QWidget>

namespace hvapp {

// The main window's background: a grey face in a rounded frame (corner radius 4) with a one-point
// light inner rim and a graded outer rim, the kit's overlay picture at the top, and over all of it
// a half-transparent white wash while the window is not the active one. Drawn y-up. Main thread.
class FrontParlorView : public QWidget {
    Q_OBJECT
public:
    explicit FrontParlorView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void drawBackground(QPainter &painter, bool active) const;

    // The background as last drawn, for the size, pixel ratio and key state it was drawn for: a
    // paint copies the part it exposes.
    QPixmap _drawn;
    bool _drawnActive = false;
};

} // namespace hvapp
