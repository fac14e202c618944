#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QTableView>

namespace hvapp {

// The category table's list: a table that paints its own selection bars (rounded, in a colour that
// depends on focus), a rounded tinted backing under the dragged rows' image, a rounded outline
// round a row dropped on and a circle and line between two rows dropped between. Its cells paint
// no selection of their own. Main thread only.
class HVTableView : public QTableView {
    Q_OBJECT
public:
    // Where a drag over the table would drop.
    struct DropHighlight {
        enum Kind { None, OnRow, BetweenRows };
        Kind kind = None;
        int row = -1;   // OnRow: the row
        int upper = -1; // BetweenRows: the row above (-1 above the first) and the row below
        int lower = -1;
    };

    explicit HVTableView(QWidget *parent = nullptr);
    ~HVTableView() override;

    QColor highlightColorInFocusView() const { return _highlightColorInFocusView; }
    QColor highlightColorOutOfFocusView() const { return _highlightColorOutOfFocusView; }
    // The table has the focus in the active window.
    bool isFocusedForSelection() const;

    // The painting steps, on the viewport's painter (flipped, y down), each also used by the
    // table's own painting.
    void highlightSelectionInClipRect(QPainter &painter, const QRect &clip) const;
    void drawDropHighlightOnRow(QPainter &painter, int row) const;
    void performDrawDropHighlightBetweenUpperRow(QPainter &painter, int upper, int lower) const;

    // The rows' cells as the table draws them, with no selection; the drag image lays it over a
    // rounded backing of the focused colour at half opacity, at the same size.
    QImage defaultDragImageForRows(const QList<int> &rows) const;
    QImage dragImageForRows(const QList<int> &rows) const;

    DropHighlight dropHighlight() const { return _drop; }
    // What a drag over the table shows; cleared when the drag leaves or drops.
    void setDropHighlight(const DropHighlight &drop);

protected:
    void paintEvent(QPaintEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QRect rowRect(int row) const;
    QList<int> selectedRowsInOrder() const;

    QColor _highlightColorInFocusView;
    QColor _highlightColorOutOfFocusView;
    DropHighlight _drop;
};

} // namespace hvapp
