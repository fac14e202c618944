/*
 * Paints a table's selection bars, drop markers and drag image itself, with the style's own
 * versions switched off. One paint goes in three layers: the bars, the base class's cells, then
 * the drop marker. Drag events work out a DropHighlight and hand it to setDropHighlight, which
 * schedules the paint that shows it. The bars, markers and drag image all take their geometry from
 * rowRect, in viewport coordinates.
 */
#include "app/views/controls/HVTableView.h"

#include "uikit/BezierPath.h"

#include <QDrag>
#include <QDragMoveEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QStyledItemDelegate>

namespace hvapp {

namespace {

constexpr qreal kCornerRadius = 4;

// Cells without a selection or focus look of their own: the table paints the bars.
class PlainCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The option arrives const, so the two flags are cleared on a copy.
        QStyleOptionViewItem plain(option);
        plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

// The kit's rounded rectangle (radius at most half the shorter side) as a painter path.
QPainterPath roundedPath(const QRectF &rect, qreal radius)
{
    // The kit's path is y-up; a rectangle is its own mirror, so the shape is the same.
    return hvui::BezierPath::bezierPathWithRoundedRect(
               platform::ui::CGRect(rect.x(), rect.y(), rect.width(), rect.height()), radius)
        .path();
}

} // namespace

HVTableView::HVTableView(QWidget *parent)
    : QTableView(parent), _highlightColorInFocusView(QColor::fromRgbF(0.459, 0.741, 0.855, 0.8)),
      _highlightColorOutOfFocusView(QColor::fromRgbF(0.635, 0.643, 0.659, 1.0))
{
    // A view does not own its delegate; the parent given here deletes it.
    setItemDelegate(new PlainCellDelegate(this));
    // Whatever the style paints for a selected row shows nothing: the bars are the table's.
    QPalette plain = palette();
    // All three groups are set, as the view draws from another group when its window is inactive
    // or the table is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        plain.setColor(group, QPalette::Highlight, Qt::transparent);
    setPalette(plain);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(false);
    // The drop markers are the table's own.
    setDropIndicatorShown(false);
}

HVTableView::~HVTableView() = default;

bool HVTableView::isFocusedForSelection() const
{
    return hasFocus() && window() && window()->isActiveWindow();
}

QRect HVTableView::rowRect(int row) const
{
    // At least the viewport's width, so a bar also fills the space right of the last column:
    // columns totalling 300 in a viewport of 500 give 500. Columns totalling 800, scrolled by 100,
    // give a rectangle 800 wide starting at -100.
    const int width = std::max(horizontalHeader()->length(), viewport()->width());
    return QRect(-horizontalOffset(), rowViewportPosition(row), width, rowHeight(row));
}

void HVTableView::highlightSelectionInClipRect(QPainter &painter, const QRect &clip) const
{
    if (!model() || !selectionModel())
        return;
    const int rows = model()->rowCount(rootIndex());
    if (rows == 0)
        return;
    // rowAt gives -1 where no row lies, so a clip that reaches below the last row ends at that
    // row. A clip wholly below the rows makes the loop scan them all, and the intersects test then
    // drops each one.
    int first = rowAt(clip.top());
    int last = rowAt(clip.bottom());
    if (first < 0)
        first = 0;
    if (last < 0)
        last = rows - 1;
    const QColor colour = isFocusedForSelection() ? _highlightColorInFocusView : _highlightColorOutOfFocusView;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (int row = first; row <= last; ++row) {
        if (isRowHidden(row) || !selectionModel()->isRowSelected(row, rootIndex()))
            continue;
        const QRect r = rowRect(row);
        if (!r.intersects(clip))
            continue;
        // The inset is at the left and right only, so the bars of neighbouring selected rows meet
        // without a gap.
        painter.fillPath(roundedPath(QRectF(r).adjusted(1, 0, -1, 0), kCornerRadius), colour);
    }
    painter.restore();
}

void HVTableView::drawDropHighlightOnRow(QPainter &painter, int row) const
{
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex()))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and reaches 1 to each side of the path, so an inset of at least 1 keeps
    // the outline inside the row.
    painter.drawPath(roundedPath(QRectF(rowRect(row)).adjusted(2, 1, -2, -1), kCornerRadius));
    painter.restore();
}

// Puts the line on a row boundary: the top of `lower` when `upper` is negative, else the bottom of
// `upper`, and `lower` is then not read. With rows 20 high and no scrolling, upper 2 gives y 60.
void HVTableView::performDrawDropHighlightBetweenUpperRow(QPainter &painter, int upper, int lower) const
{
    if (!model())
        return;
    const int rows = model()->rowCount(rootIndex());
    QRectF r;
    qreal y = 0;
    if (upper < 0) {
        if (lower < 0 || lower >= rows)
            return;
        r = rowRect(lower);
        y = r.y();
    } else {
        if (upper >= rows)
            return;
        r = rowRect(upper);
        y = r.y() + r.height();
    }
    QPainterPath marker;
    // The circle is centred on the boundary and the line starts at its right edge: for r.x() 0 and
    // y 60 the circle spans 2 to 8 across and 57 to 63 down, and the line starts at 8.
    marker.addEllipse(QRectF(r.x() + 2, y - 3, 6, 6));
    marker.moveTo(r.x() + 8, y);
    marker.lineTo(r.x() + r.width(), y);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(marker, Qt::white);
    // The line encloses no area, so the white fill above shows in the circle alone and this stroke
    // draws the rest.
    painter.strokePath(marker, QPen(Qt::black, 2));
    painter.restore();
}

QList<int> HVTableView::selectedRowsInOrder() const
{
    QList<int> rows;
    if (!model() || !selectionModel())
        return rows;
    // Walks the rows by index, because the selection model keeps its ranges in the order they were
    // selected; the dragged data follows this order.
    for (int row = 0; row < model()->rowCount(rootIndex()); ++row)
        if (selectionModel()->isRowSelected(row, rootIndex()))
            rows.append(row);
    return rows;
}

QImage HVTableView::defaultDragImageForRows(const QList<int> &rows) const
{
    if (!model() || rows.isEmpty())
        return QImage();
    // The union also covers unselected rows in between: rows 1 and 3, each 20 high, give y 20 to
    // 80, and the strip of row 2 stays transparent.
    QRect area;
    for (int row : rows)
        area |= rowRect(row);
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels: an area of 200 by 40 at ratio 2 makes an image of 400 by 80. Setting
    // the ratio on the image lets the painter go on in logical units.
    QImage image(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    for (int row : rows) {
        for (int column = 0; column < model()->columnCount(rootIndex()); ++column) {
            if (isColumnHidden(column))
                continue;
            const QModelIndex index = model()->index(row, column, rootIndex());
            // visualRect is in viewport coordinates; taking off the area's corner moves the cell
            // into the image.
            option.rect = visualRect(index).translated(-area.topLeft());
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
    return image;
}

QImage HVTableView::dragImageForRows(const QList<int> &rows) const
{
    const QImage plain = defaultDragImageForRows(rows);
    if (plain.isNull())
        return plain;
    // A second image is needed because the backing has to lie under cells that are already drawn.
    QImage image(plain.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(plain.devicePixelRatio());
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QColor backing = _highlightColorInFocusView;
    // Replaces the colour's own opacity of 0.8, on a copy, so the selection bars keep theirs.
    backing.setAlphaF(0.5f);
    const QSizeF size = plain.deviceIndependentSize();
    painter.fillPath(roundedPath(QRectF(QPointF(0, 0), size), kCornerRadius), backing);
    painter.drawImage(QPointF(0, 0), plain);
    return image;
}

void HVTableView::setDropHighlight(const DropHighlight &drop)
{
    _drop = drop;
    // Updating the whole viewport also erases the previous marker, which may lie on other rows
    // than the new one.
    viewport()->update();
}

void HVTableView::paintEvent(QPaintEvent *event)
{
    {
        // This painter has to end before the base class opens its own, since a widget takes one
        // active painter at a time; the inner block ends it.
        QPainter painter(viewport());
        highlightSelectionInClipRect(painter, event->rect());
    }
    QTableView::paintEvent(event);
    if (_drop.kind == DropHighlight::None)
        return;
    QPainter painter(viewport());
    if (_drop.kind == DropHighlight::OnRow)
        drawDropHighlightOnRow(painter, _drop.row);
    else
        performDrawDropHighlightBetweenUpperRow(painter, _drop.upper, _drop.lower);
}

void HVTableView::startDrag(Qt::DropActions supportedActions)
{
    const QList<int> rows = selectedRowsInOrder();
    if (rows.isEmpty() || !model())
        return;
    QModelIndexList indexes;
    for (int row : rows)
        for (int column = 0; column < model()->columnCount(rootIndex()); ++column) {
            const QModelIndex index = model()->index(row, column, rootIndex());
            // Only cells that allow dragging go into the data, while the image shows the whole
            // rows.
            if (model()->flags(index) & Qt::ItemIsDragEnabled)
                indexes.append(index);
        }
    if (indexes.isEmpty())
        return;
    QMimeData *data = model()->mimeData(indexes);
    if (!data)
        return;
    // The same union as in defaultDragImageForRows, so its corner is the image's corner. A cursor
    // at (50, 70) over an area starting at (0, 40) gives the hot spot (50, 30).
    QRect area;
    for (int row : rows)
        area |= rowRect(row);
    // The drag takes over the mime data, and Qt deletes the drag object when it is done.
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(QPixmap::fromImage(dragImageForRows(rows)));
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - area.topLeft());
    drag->exec(supportedActions, defaultDropAction());
}

void HVTableView::dragMoveEvent(QDragMoveEvent *event)
{
    // The base class goes first because its verdict is read below: a refused move, or one below
    // the last row, leaves `drop` at None and clears the marker.
    QTableView::dragMoveEvent(event);
    DropHighlight drop;
    if (event->isAccepted()) {
        const QPoint at = event->position().toPoint();
        const int row = rowAt(at.y());
        if (row >= 0) {
            const QRect r = rowRect(row);
            // The depth of the strip at each edge that counts as between rows: height 22 gives 4,
            // height 8 gives 1 raised to 2, and height 100 gives 18 cut to 12.
            const int margin = std::clamp(int(r.height() / 5.5), 2, 12);
            // Column 0 speaks for the row: if its item takes no drops, the middle of the row goes
            // to the nearer edge.
            const QModelIndex index = model()->index(row, 0, rootIndex());
            // On row 0 this gives upper -1, which the drawing reads as above the first row.
            if (at.y() - r.top() < margin)
                drop = {DropHighlight::BetweenRows, -1, row - 1, row};
            else if (r.bottom() - at.y() < margin)
                drop = {DropHighlight::BetweenRows, -1, row, row + 1};
            else if (model()->flags(index) & Qt::ItemIsDropEnabled)
                drop = {DropHighlight::OnRow, row, -1, -1};
            else if (at.y() < r.center().y())
                drop = {DropHighlight::BetweenRows, -1, row - 1, row};
            else
                drop = {DropHighlight::BetweenRows, -1, row, row + 1};
        }
    }
    setDropHighlight(drop);
}

void HVTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
    QTableView::dragLeaveEvent(event);
    setDropHighlight({});
}

void HVTableView::dropEvent(QDropEvent *event)
{
    QTableView::dropEvent(event);
    setDropHighlight({});
}

void HVTableView::focusInEvent(QFocusEvent *event)
{
    QTableView::focusInEvent(event);
    viewport()->update();
}

void HVTableView::focusOutEvent(QFocusEvent *event)
{
    QTableView::focusOutEvent(event);
    viewport()->update();
}

void HVTableView::changeEvent(QEvent *event)
{
    QTableView::changeEvent(event);
    // isFocusedForSelection also reads the window's active state, so the bars change colour with
    // it.
    if (event->type() == QEvent::ActivationChange)
        viewport()->update();
}

} // namespace hvapp
