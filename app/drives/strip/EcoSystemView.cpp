#include "app/drives/strip/EcoSystemView.h"

#include "app/drives/strip/EcoSystemItemController.h"

namespace hvapp {

EcoSystemView::EcoSystemView(QWidget *parent) : QWidget(parent) {}

bool EcoSystemView::containsSourceButton(const hvui::GradButton *button) const
{
    for (const QPointer<EcoSystemItemController> &item : _sources)
        if (item && button && item->fEcoItemButton() == button)
            return true;
    return false;
}

void EcoSystemView::setFArrayOfSourceDiskButtons(const QList<EcoSystemItemController *> &items)
{
    _sources.clear();
    for (EcoSystemItemController *item : items)
        _sources.append(item);
}

void EcoSystemView::setFArrayOfDestinationDiskButtons(const QList<EcoSystemItemController *> &items)
{
    _destinations.clear();
    for (EcoSystemItemController *item : items)
        _destinations.append(item);
}

QList<EcoSystemItemController *> EcoSystemView::fArrayOfDestinationDiskButtons() const
{
    QList<EcoSystemItemController *> items;
    for (const QPointer<EcoSystemItemController> &item : _destinations)
        if (item)
            items.append(item.data());
    return items;
}

void EcoSystemView::slideItems(int direction) { _slides.append(direction); }

} // namespace hvapp
