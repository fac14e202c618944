#pragma once

#include <QRect>
#include <QTreeView>

namespace hvapp {

class HVFileSystemItem;
class HVOutlineTableColumn;
class HVPreviewPanel;

// The retrieve browser's outline: a tree view whose column 0 ("tree") draws each row through
// HVOutlineTableColumn, and where the space bar previews the selected row's backed-up file in the
// in-process preview panel. The model gives each row's tree item under ItemRole (the pointer as a
// quintptr; the item belongs to the browser). Main thread only.
class HVRestoreOutlineView : public QTreeView {
    Q_OBJECT
public:
    static constexpr int ItemRole = Qt::UserRole + 67;

    explicit HVRestoreOutlineView(QWidget *parent = nullptr);
    ~HVRestoreOutlineView() override;

    // The row's item, or null.
    static HVFileSystemItem *itemAtIndex(const QModelIndex &index);
    HVOutlineTableColumn *treeColumn() const { return _column; }
    // The item of the first selected row, or null.
    HVFileSystemItem *selectedItem() const;

    // Turns previewing on: the in-process panel is always there (made on the first preview).
    void awakeFromNib() { _previewAvailable = true; }
    // The panel previews go to: the given one, else the process's shared panel.
    void setPreviewPanel(HVPreviewPanel *panel) { _previewPanel = panel; }
    HVPreviewPanel *previewPanel() const;

    // The zoom start rectangle of the preview: this view's frame on the screen.
    QRect previewPanelFrameForURL(const QString &path) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    HVOutlineTableColumn *_column;
    HVPreviewPanel *_previewPanel = nullptr; // not owned
    bool _previewAvailable = false;
};

} // namespace hvapp
