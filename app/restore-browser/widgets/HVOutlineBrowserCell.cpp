/*
 * Draws a row of the outline and turns a click on it into a state change of the row's tree item.
 * One cell object serves many rows, so paint and editorEvent first load the row's item through
 * setRepresentedObject and then work from the cached item, title and state. The icon and title
 * frames are both derived from the image frame, which keeps painting and sizeHint on the same
 * geometry. A click loads the item, flips it with nextState and then tells the model.
 */
#include "app/restore-browser/widgets/HVOutlineBrowserCell.h"

#include "app/restore-browser/items/HVFileSystemItem.h"
#include "app/restore-browser/widgets/HVRestoreOutlineView.h"
#include "logkit/FRLogger.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace hvapp {

namespace {

constexpr int kOutlineIconSize = 16;
// The button image's frame is as high as the icon, centred in the row.
constexpr int kOutlineImageHeight = 16;

QStyle *outlineCellStyle(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

} // namespace

HVOutlineBrowserCell::HVOutlineBrowserCell(ButtonType type, QObject *parent) : QStyledItemDelegate(parent), _type(type)
{
}

HVOutlineBrowserCell::~HVOutlineBrowserCell() = default;

void HVOutlineBrowserCell::setRepresentedObject(HVFileSystemItem *item)
{
    _item = item;
    // Without an item the title and state are reset too, so nothing of the row loaded before is
    // drawn or reported.
    if (!item) {
        _title.clear();
        _state = 0;
        return;
    }
    _title = item->description();
    // This must come before the state is read: the update may change the state, and the cache
    // would then hold the old one.
    item->updateStateBasedOnParent();
    _state = item->state();
}

int HVOutlineBrowserCell::nextState()
{
    // Only 0 leads to on. Both 1 and -1 take the other branch, so a mixed item needs two clicks to
    // become fully on: -1 to 0, then 0 to 1.
    if (_state == 0) {
        if (_item)
            _item->updateState(1);
        FERROW_LOG(0, QStringLiteral("on"));
        _state = 1;
    } else {
        if (_item)
            _item->updateState(0);
        FERROW_LOG(0, QStringLiteral("off"));
        _state = 0;
    }
    return _state;
}

QIcon HVOutlineBrowserCell::iconOfItem(const HVFileSystemItem &item)
{
    return QIcon(QPixmap::fromImage(item.iconImageOfSize(kOutlineIconSize)));
}

int HVOutlineBrowserCell::buttonImageWidth() const
{
    QStyle *style = QApplication::style();
    return style->pixelMetric(_type == Radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth);
}

QRect HVOutlineBrowserCell::imageFrame(const QRect &cell) const
{
    // For a row at y 36 that is 18 high, the image starts at 36 + (18 − 16) / 2 = 37.
    return QRect(cell.x() + 2, cell.y() + (cell.height() - kOutlineImageHeight) / 2, buttonImageWidth(),
                 kOutlineImageHeight);
}

QRect HVOutlineBrowserCell::iconFrame(const QRect &cell) const
{
    // The icon's size is always 16: its y is the image frame's (f.y − (16 − 16) / 2).
    const QRect f = imageFrame(cell);
    return QRect(f.x() + buttonImageWidth() + 3, f.y(), kOutlineIconSize, kOutlineIconSize);
}

QRect HVOutlineBrowserCell::titleFrame(const QRect &cell) const
{
    // The base title frame starts 2 points right of the button image; with a 16-point icon the
    // title moves (16 + 3 − 16) + 20 = 23 points further right.
    const QRect f = imageFrame(cell);
    // QRect::right() is the last pixel inside, hence the + 1. With a 16-pixel indicator in a cell
    // at x 0, the image covers 2 to 17, base is 20 and the title starts at 43, clear of the icon,
    // which covers 21 to 36.
    const int base = f.right() + 1 + 2;
    const int shift = (kOutlineIconSize + 3 - 16) + 20;
    // The width runs to the cell's right edge and is held at 0 when the column is too narrow for
    // any text.
    return QRect(base + shift, cell.y(), std::max(0, cell.right() + 1 - base - shift), cell.height());
}

void HVOutlineBrowserCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Qt declares paint const, but the cell caches the row it draws, hence the cast. After
    // painting, the cached item is simply the last row drawn.
    auto *self = const_cast<HVOutlineBrowserCell *>(this);
    self->setRepresentedObject(HVRestoreOutlineView::itemAtIndex(index));

    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style draws only the row's background and selection here. Text, icon and check mark are
    // taken out after initStyleOption has filled them in, or they would show up beneath the cell's
    // own.
    background.text.clear();
    background.icon = QIcon();
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    QStyle *style = outlineCellStyle(option);
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

    QStyleOptionButton button;
    button.rect = imageFrame(option.rect);
    // The indicator's height is cut to its width: 13 wide gives a 13 by 13 square moved down (16 −
    // 13) / 2 = 1. A wider one, say 20, keeps its width and the height of 16.
    const int side = std::min(button.rect.width(), button.rect.height());
    button.rect = QRect(button.rect.x(), button.rect.y() + (button.rect.height() - side) / 2, button.rect.width(), side);
    button.state = QStyle::State_Enabled;
    button.state |= _state == 1 ? QStyle::State_On : _state == 0 ? QStyle::State_Off : QStyle::State_NoChange;
    // A radio button has no mixed look, so -1 is drawn as off.
    if (_type == Radio && _state == -1)
        button.state = (button.state & ~QStyle::State_NoChange) | QStyle::State_Off;
    button.palette = option.palette;
    style->drawPrimitive(_type == Radio ? QStyle::PE_IndicatorRadioButton : QStyle::PE_IndicatorCheckBox, &button,
                         painter, option.widget);

    if (_item)
        iconOfItem(*_item).paint(painter, iconFrame(option.rect));

    // The name as plain text, elided at the column's edge.
    const QRect text = titleFrame(option.rect);
    const bool selected = option.state & QStyle::State_Selected;
    // The view goes on using this painter for other rows, so the font and pen set here must not
    // outlast the call.
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(_title, Qt::ElideMiddle, text.width()));
    painter->restore();
}

QSize HVOutlineBrowserCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const HVFileSystemItem *item = HVRestoreOutlineView::itemAtIndex(index);
    const QString title = item ? item->description() : QString();
    const QRect cell(0, 0, 0, 18);
    // Only the title's x is used, so the probe width of 1000 does not matter. A title starting at
    // 43 with a 100-pixel name asks for 147. The item is read directly, leaving the cached row
    // untouched.
    const int width = titleFrame(QRect(0, 0, 1000, 18)).x() + option.fontMetrics.horizontalAdvance(title) + 4;
    return QSize(width, std::max(cell.height(), option.fontMetrics.height() + 2));
}

bool HVOutlineBrowserCell::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    // The whole row rectangle takes the click, not just the button image.
    if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint()))
        return false;
    HVFileSystemItem *item = HVRestoreOutlineView::itemAtIndex(index);
    if (!item)
        return false;
    // nextState works on the cached item and state, which may still belong to another row painted
    // last, so the clicked row is loaded first.
    setRepresentedObject(item);
    const int state = nextState();
    // The data source hears the new value and reloads the outline.
    if (model)
        model->setData(index, state, Qt::EditRole);
    return true;
}

} // namespace hvapp
