#include "app/drives/strip/EcoSystemItemController.h"

#include "uikit/GradButton.h"

namespace hvapp {

EcoSystemItemController::EcoSystemItemController(DriveRecordPtr record, Side side, QObject *parent)
    : QObject(parent), _identifier(std::move(record)), _side(side), _view(new QWidget)
{
    _view->resize(138, 105);
    _button = new hvui::GradButton(_view);
    auto cell = std::make_unique<hvui::GradientButtonCell>(QString());
    cell->setTarget(this);
    cell->setAction(QByteArrayLiteral("iconButtonClicked"));
    _button->setCell(std::move(cell));
    _button->setFScheme(27);
}

EcoSystemItemController::~EcoSystemItemController()
{
    // A view the strip did not take goes with its item.
    if (_view && !_view->parent())
        delete _view.data();
}

void EcoSystemItemController::iconButtonClicked(QObject *sender)
{
    auto *button = qobject_cast<hvui::GradButton *>(sender);
    emit iconClicked(button ? button : _button);
}

} // namespace hvapp
