/*
 * Sets up a single-selection, read-only tree and turns the space bar into a preview of the
 * selected row. The key handler gets the item through selectedItem and itemAtIndex, which read the
 * pointer the model gives under ItemRole, and hands the item's full path to the panel.
 */
#include "app/restore-browser/widgets/HVRestoreOutlineView.h"

#include "app/restore-browser/items/HVFileSystemItem.h"
#include "app/restore-browser/widgets/HVOutlineTableColumn.h"
#include "app/restore-browser/widgets/HVPreviewPanel.h"
#include "platform/core/Logger.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace hvapp {

HVRestoreOutlineView::HVRestoreOutlineView(QWidget *parent)
    : QTreeView(parent), _column(new HVOutlineTableColumn(this))
{
    _column->awakeFromNib();
    setItemDelegateForColumn(0, _column);
    setHeaderHidden(true);
    // Qt then measures one row and uses its height for the others, so rows have to be equally
    // tall.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    awakeFromNib();
}

HVRestoreOutlineView::~HVRestoreOutlineView() = default;

HVPreviewPanel *HVRestoreOutlineView::previewPanel() const
{
    return _previewPanel ? _previewPanel : HVPreviewPanel::sharedPreviewPanel();
}

HVFileSystemItem *HVRestoreOutlineView::itemAtIndex(const QModelIndex &index)
{
    if (!index.isValid())
        return nullptr;
    // The pointer is read from column 0 whichever column the index names; a row without ItemRole
    // data reads as 0, hence null.
    return reinterpret_cast<HVFileSystemItem *>(index.siblingAtColumn(0).data(ItemRole).value<quintptr>());
}

HVFileSystemItem *HVRestoreOutlineView::selectedItem() const
{
    // A view has no selection model until a model is set.
    if (!selectionModel())
        return nullptr;
    const QModelIndexList rows = selectionModel()->selectedRows(0);
    return rows.isEmpty() ? nullptr : itemAtIndex(rows.first());
}

QRect HVRestoreOutlineView::previewPanelFrameForURL(const QString &) const
{
    return QRect(mapToGlobal(QPoint(0, 0)), size());
}

void HVRestoreOutlineView::keyPressEvent(QKeyEvent *event)
{
    if (event->text() != QStringLiteral(" ") || !_previewAvailable) {
        QTreeView::keyPressEvent(event);
        return;
    }
    // The space bar is the preview's: consumed even when no row is selected.
    event->accept();
    HVFileSystemItem *item = selectedItem();
    if (!item)
        return;
    const QString path = item->fullPath();
    // The path is the line's text, never a format.
    KLOG_INFO(path);
    HVPreviewPanel *panel = previewPanel();
    // The file and the start rectangle are set before the panel is brought to the front, so both
    // are in place when it opens.
    panel->setURLs(QStringList{path}, 0);
    panel->setStartFrame(previewPanelFrameForURL(path));
    panel->makeKeyAndOrderFrontWithEffect(2);
}

} // namespace hvapp
