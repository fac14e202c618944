#pragma once

#include <QWidget>

namespace hvapp {

// The first-run backup screen's content view: the kit's window background in the key or inactive
// look as its window is, the top, drive-strip and buttons-row dividers in the rectangle inset 8
// points (1 point narrower, 36 points shorter), and while the advanced view is open the grouping
// highlight, a rounded rectangle at (22, 100), 595 × 400, filled black at alpha 0.12. Y up.
// Main thread.
class OB01View final : public QWidget {
    Q_OBJECT
public:
    explicit OB01View(QWidget *parent = nullptr);

    // Stores the flag without redrawing.
    void setDrawGroupingHighlight(bool draw) { _drawGroupingHighlight = draw; }
    bool drawGroupingHighlight() const { return _drawGroupingHighlight; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool _drawGroupingHighlight = false;
};

} // namespace hvapp
