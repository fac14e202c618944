/*
 * Builds a small y-up view from a style-drawn triangle at the left and a label filling the rest of
 * the width. A click flips the checkable triangle first and then runs the stored action with this
 * view as the sender, while setState() changes the triangle without running the action.
 */
#include "app/restore-browser/widgets/TriangleButton.h"

#include "logkit/FRViewController.h"
#include "platform/ui/YUpGeometry.h"

#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace hvapp {

using platform::ui::CGRect;
using platform::ui::YUpGeometry;

DisclosureTriangle::DisclosureTriangle(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
}

void DisclosureTriangle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // Centres the largest square that fits: a 20 by 15 widget gives side 15 at x 2, y 0.
    const int side = std::min(width(), height());
    option.rect = QRect((width() - side) / 2, (height() - side) / 2, side, side);
    // Styles draw the arrow only for a branch that has children; State_Open then turns it.
    option.state |= QStyle::State_Children;
    if (isChecked())
        option.state |= QStyle::State_Open;
    style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &painter, this);
}

TriangleButton::TriangleButton(const CGRect &frame, QWidget *parent)
    : QWidget(parent), _triangle(new DisclosureTriangle(this)), _label(new QLabel(this))
{
    YUpGeometry::setFrame(this, frame);
    const double w = frame.width();
    YUpGeometry::setFrame(_triangle, CGRect(0, 4, 20, 15));
    _triangle->setText(QString());
    _label->setTextFormat(Qt::PlainText);
    _label->setText(QStringLiteral("Title"));
    _label->setTextInteractionFlags(Qt::NoTextInteraction);
    _label->setAutoFillBackground(false);
    _label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    YUpGeometry::setFrame(_label, CGRect(20, 0, w - 20, 20));
    // clicked is not emitted by setChecked(), so an action may call setState() without being run
    // again.
    connect(_triangle, &QAbstractButton::clicked, this, [this] {
        if (_action)
            _action(this);
    });
}

TriangleButton::~TriangleButton() = default;

void TriangleButton::awakeFromNib()
{
    ferrow::setFrameHeight(this, 20);
}

int TriangleButton::state() const
{
    return _triangle->isChecked() ? 1 : 0;
}

void TriangleButton::setState(int state)
{
    _triangle->setChecked(state != 0);
}

void TriangleButton::setTitle(const QString &title)
{
    _label->setText(title);
}

QString TriangleButton::title() const
{
    return _label->text();
}

} // namespace hvapp
