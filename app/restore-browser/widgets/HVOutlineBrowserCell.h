#pragma once

#include <QIcon>
#include <QRect>
#include <QStyledItemDelegate>

#include <cstdint>

namespace hvapp {

class HVFileSystemItem;

// The retrieve outline's row: a check box (or a radio button for a version row), the item's
// 16-pixel icon right of the button and the item's name as plain text. A click turns the item on
// or off through the tree item (its ancestors follow), then hands the new state to the model
// (setData with the edit role) so that the browser reloads. Mixed shows as partly checked.
// Main thread only.
class HVOutlineBrowserCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum ButtonType { Switch = 3, Radio = 4 };

    explicit HVOutlineBrowserCell(ButtonType type, QObject *parent = nullptr);
    ~HVOutlineBrowserCell() override;

    ButtonType buttonType() const { return _type; }
    bool allowsMixedState() const { return true; }

    // Keeps the item, takes its name as the title, lets it take its parent's state and takes its
    // state (1 on, 0 off, -1 mixed).
    void setRepresentedObject(HVFileSystemItem *item);
    HVFileSystemItem *representedObject() const { return _item; }
    QString title() const { return _title; }
    int state() const { return _state; }

    // The click: off turns the item on (Debug line "on", answer 1); on or mixed turns it off
    // (Debug line "off", answer 0).
    int nextState();

    // The item's icon at size × size: the theme's folder or file icon, else the style's.
    static QIcon iconOfItem(const HVFileSystemItem &item);

    // The parts of a row drawn in `cell` (view coordinates): the button image, the icon and the title.
    QRect imageFrame(const QRect &cell) const;
    QRect iconFrame(const QRect &cell) const;
    QRect titleFrame(const QRect &cell) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

private:
    int buttonImageWidth() const;

    ButtonType _type;
    HVFileSystemItem *_item = nullptr;
    QString _title;
    int _state = 0;
};

} // namespace hvapp
