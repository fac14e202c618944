#pragma once

#include "app/restore-browser/widgets/HVOutlineBrowserCell.h"

#include <QStyledItemDelegate>

class QTreeView;

namespace hvapp {

class HVFileSystemItem;

// The retrieve outline's one column, "tree": it hands each row its cell, a radio button for a
// version row and a check box for any other, and draws and clicks through that cell. Installed as
// the outline's delegate of column 0. Main thread only.
class HVOutlineTableColumn : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HVOutlineTableColumn(QTreeView *outline);
    ~HVOutlineTableColumn() override;

    QString identifier() const { return _identifier; }
    // Makes the two cells and names the column "tree".
    void awakeFromNib();

    HVOutlineBrowserCell *checkBox() const { return _checkBox; }
    HVOutlineBrowserCell *radioButton() const { return _radioButton; }
    // The cell of the row's item; null for a row without an item.
    HVOutlineBrowserCell *dataCellForRow(const QModelIndex &row) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    QTreeView *_outline;
    QString _identifier;
    HVOutlineBrowserCell *_checkBox = nullptr;
    HVOutlineBrowserCell *_radioButton = nullptr;
};

} // namespace hvapp
