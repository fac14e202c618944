/*
 * Serves an outline that mixes check-box and radio-button rows by looking up each row's item and
 * forwarding the view's call to one of two shared cells. awakeFromNib has to run before the column
 * is used: until then both cells are null, so rows are drawn by the base delegate and clicks do
 * nothing.
 */
#include "app/restore-browser/widgets/HVOutlineTableColumn.h"

#include "app/restore-browser/items/HVFileSystemItem.h"
#include "app/restore-browser/widgets/HVRestoreOutlineView.h"

#include <QTreeView>

namespace hvapp {

HVOutlineTableColumn::HVOutlineTableColumn(QTreeView *outline) : QStyledItemDelegate(outline), _outline(outline)
{
}

HVOutlineTableColumn::~HVOutlineTableColumn() = default;

void HVOutlineTableColumn::awakeFromNib()
{
    // A second call keeps the existing cells. They are children of this object and are deleted
    // with it.
    if (!_checkBox)
        _checkBox = new HVOutlineBrowserCell(HVOutlineBrowserCell::Switch, this);
    if (!_radioButton)
        _radioButton = new HVOutlineBrowserCell(HVOutlineBrowserCell::Radio, this);
    _identifier = QStringLiteral("tree");
}

HVOutlineBrowserCell *HVOutlineTableColumn::dataCellForRow(const QModelIndex &row) const
{
    const HVFileSystemItem *item = HVRestoreOutlineView::itemAtIndex(row);
    if (!item)
        return nullptr;
    return item->isVersion() ? _radioButton : _checkBox;
}

void HVOutlineTableColumn::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (HVOutlineBrowserCell *cell = dataCellForRow(index))
        cell->paint(painter, option, index);
    else
        QStyledItemDelegate::paint(painter, option, index);
}

QSize HVOutlineTableColumn::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (HVOutlineBrowserCell *cell = dataCellForRow(index))
        return cell->sizeHint(option, index);
    return QStyledItemDelegate::sizeHint(option, index);
}

bool HVOutlineTableColumn::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (HVOutlineBrowserCell *cell = dataCellForRow(index))
        return cell->editorEvent(event, model, option, index);
    // Unlike paint and sizeHint, this does not fall back to the base delegate: a row without a
    // cell leaves the event unhandled.
    return false;
}

} // namespace hvapp
