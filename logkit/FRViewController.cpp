/*
 * Ties a controller to one view, given to the constructor or set while an interface file loads,
 * and adds frame helpers that accept a null view, reading its size as 0 and ignoring a height
 * change.
 */
#include "logkit/FRViewController.h"

#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/YUpGeometry.h"

namespace ferrow {

FRViewController::FRViewController(QObject *parent) : QObject(parent)
{
}

FRViewController::FRViewController(QWidget *view, QObject *parent) : QObject(parent), _view(view)
{
}

FRViewController::~FRViewController()
{
    // The guarded pointer turns null when the widget is destroyed elsewhere, so it is not deleted
    // twice.
    if (_view && !_view->parentWidget())
        delete _view.data();
}

bool FRViewController::initWithNibName(const QString &name, const QString &bundle)
{
    return platform::ui::InterfaceRegistry::instance().load(name, this, bundle);
}

qreal frameWidth(const QWidget *view)
{
    return view ? view->width() : 0;
}

qreal frameHeight(const QWidget *view)
{
    return view ? view->height() : 0;
}

void setFrameHeight(QWidget *view, qreal height)
{
    if (!view)
        return;
    platform::ui::CGRect frame = platform::ui::YUpGeometry::frameOf(view);
    frame.size.height = height;
    platform::ui::YUpGeometry::setFrame(view, frame);
}

} // namespace ferrow
