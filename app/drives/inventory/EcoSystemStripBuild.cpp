// The strip's rebuild for the current screen: the icon centres.

#include "app/drives/inventory/EcoSystemController.h"

#include "app/drives/inventory/DeviceDictionary.h"
#include "app/drives/inventory/EcoSystemDelegate.h"
#include "app/drives/strip/EcoSystemView.h"

namespace hvapp {

QList<QPointF> EcoSystemController::imageCenterPoints(int state, qreal w, int destinations)
{
    QList<QPointF> points;
    const auto line = [&](qreal first, qreal step) {
        for (int i = 0; i <= destinations; ++i)
            points.append(QPointF(first + step * i, 0));
    };
    switch (state) {
    case 0: line(106, 190); break;
    case 1: line(190, 271); break;
    case 2: line(170, w - 340); break;
    case 3: line(178, 518); break;
    case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 19: case 20: case 25: line(178, 257); break;
    case 18: line(190, 500); break;
    case 22: line(185, 257); break;
    case 21:
    case 24: points = {QPointF(w / 2 - 93, 0), QPointF(w / 2 + 93, 0)}; break;
    case 23: points = {QPointF(185, 0), QPointF(676, 0)}; break;
    default: break; // 16, 17 and every other value: no screen
    }
    return points;
}

void EcoSystemController::setImagePlacement()
{
    int destinations = _inventory.fKvDeviceDict ? int(_inventory.fKvDeviceDict->size()) : 0;
    if (destinations == 0 && _delegate && _delegate->kind() == EcoSystemDelegate::Kind::FirstRun
        && _inventory.fKvVCDDeviceDict && _inventory.fKvVCDDeviceDict->size() > 0)
        destinations = 1;
    _fEcoSystemView->setFArrayOfImageCenterPoints(imageCenterPoints(_fDelegateState, _fEcoSystemView->width(), destinations));
}

} // namespace hvapp
