/*
 * Stacks child widgets of equal size and switches between them by hiding all and showing one.
 */
#include "app/restore-browser/widgets/HVCardView.h"

#include <QResizeEvent>

namespace hvapp {

HVCardView::HVCardView(QWidget *parent) : QWidget(parent)
{
}

HVCardView::~HVCardView() = default;

void HVCardView::addCard(QWidget *card)
{
    if (!card)
        return;
    _cards.append(card);
    card->setParent(this);
    // Earlier cards are not hidden here, so a new card lies over them until setCurrentCardIndex()
    // picks one.
    card->setGeometry(0, 0, width(), height());
    card->show();
}

void HVCardView::setCurrentCardIndex(int index)
{
    for (QWidget *card : std::as_const(_cards))
        card->hide();
    if (index >= 0 && index < _cards.size())
        _cards[index]->show();
}

void HVCardView::resizeEvent(QResizeEvent *event)
{
    // Width and height follow the card view.
    QWidget::resizeEvent(event);
    // Hidden cards are resized too, so they already fit when shown.
    for (QWidget *card : std::as_const(_cards))
        card->setGeometry(0, 0, width(), height());
}

} // namespace hvapp
