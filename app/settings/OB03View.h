#pragma once

#include <QWidget>

namespace hvapp {

// The first-run drive settings screen's content view: the kit's window background, in the active
// or inactive look as its window is, then in the rectangle inset 8 points, 1 point narrower and 36
// points shorter the kit's top divider, the buttons row's divider and the vertical divider between
// the page-button column and the pages. Main thread.
class OB03View final : public QWidget {
    Q_OBJECT
public:
    explicit OB03View(QWidget *parent = nullptr);

    // The left edge of the pages (344 in the screen's form); the vertical divider stands just left
    // of it.
    static constexpr double kPagesX = 344;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The look follows the window's activation.
    void changeEvent(QEvent *event) override;
};

} // namespace hvapp
