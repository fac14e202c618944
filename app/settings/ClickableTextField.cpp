/*
 * Forwards a click on a label to a delegate, whose method is found by name at run time.
 */
#include "app/settings/ClickableTextField.h"

#include <QMouseEvent>

namespace hvapp {

ClickableTextField::ClickableTextField(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void ClickableTextField::mouseReleaseEvent(QMouseEvent *event)
{
    QLabel::mouseReleaseEvent(event);
    // A release dragged off the label is no click, and a destroyed delegate reads as null through
    // the QPointer.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()) || !_delegate)
        return;
    QMetaObject::invokeMethod(_delegate.data(), "doTransferRestoreFolder", Qt::DirectConnection,
                              Q_ARG(QObject *, this));
}

} // namespace hvapp
