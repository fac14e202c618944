#include "app/views/controls/SegmentControl.h"

#include "platform/ui/CGContext.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QPainter>

namespace hvapp {

namespace {

// A segment button. The kit has no segment gradient for the disabled state, so a segment shown
// disabled draws its normal look at half opacity.
class SegmentButton final : public hvui::GradButton {
public:
    using GradButton::GradButton;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        hvui::GradientButtonCell *c = cell();
        if (!c || c->fStateFlag != SegmentControl::kStateDisabled) {
            GradButton::paintEvent(event);
            return;
        }
        c->setTitle(text());
        c->setFStateFlag(SegmentControl::kStateNormal);
        // The whole look first, then composited once: its layers overlap.
        const qreal ratio = devicePixelRatioF();
        QImage look((size() * ratio), QImage::Format_ARGB32_Premultiplied);
        look.setDevicePixelRatio(ratio);
        look.fill(Qt::transparent);
        {
            QPainter lookPainter(&look);
            platform::ui::CGContext context(&lookPainter);
            platform::ui::CGContext::CurrentScope current(&context);
            c->drawWithFrame(hvui::CGRect(0, 0, width(), height()), this);
        }
        QPainter painter(this);
        painter.setOpacity(0.5);
        painter.drawImage(QPoint(0, 0), look);
        c->setFStateFlag(SegmentControl::kStateDisabled);
    }
};

} // namespace

SegmentControl::SegmentControl(const QRect &frame, QWidget *parent) : SegmentControl(frame, 2, parent)
{
}

SegmentControl::SegmentControl(const QRect &frame, unsigned count, QWidget *parent) : QWidget(parent)
{
    setGeometry(frame);
    const double w = count > 0 ? double(frame.width()) / count : 0;
    _btnArray.reserve(count);
    _schemeArray.reserve(count);
    _stateArray.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        auto *button = new SegmentButton(this);
        // The height covers the whole control, so the y-up frame is the same as Qt's.
        button->setGeometry(qRound(i * w - 7.0 * i), 0, qRound(w), frame.height());
        button->setText(QStringLiteral("Button"));
        hvui::HVStaticMethods::prepareButton(button);
        _btnArray.append(button);
        button->setTag(int(i));
        button->cell()->setFFontSize(10);
        button->cell()->setTarget(this);
        button->cell()->setAction(QByteArrayLiteral("doSegmentAction"));
        _schemeArray.append(i == 0 ? 20 : 21);
        _stateArray.append(i == 0 ? kStatePressed : kStateNormal);
        button->show();
    }
    setSchemes();
}

SegmentControl::~SegmentControl() = default;

hvui::GradButton *SegmentControl::button(int index) const
{
    return isColumn(index) ? _btnArray[index] : nullptr;
}

void SegmentControl::setTitle(const QString &title, unsigned column)
{
    if (column >= unsigned(count()))
        return;
    // The cell draws the title in its own bold Helvetica at its font size; only the text changes.
    _btnArray[int(column)]->setText(title);
    _btnArray[int(column)]->cell()->setTitle(title);
    _btnArray[int(column)]->update();
}

void SegmentControl::setState(int state, int column)
{
    if (!isColumn(column))
        return;
    _stateArray[column] = state;
    setSchemes();
}

int SegmentControl::pressedState() const
{
    for (int i = 0; i < _stateArray.size(); ++i)
        if (_stateArray[i] != kStateNormal)
            return i;
    return -1;
}

void SegmentControl::selectButtonAtIndex(int index)
{
    if (!isColumn(index))
        return;
    if (_stateArray[index] == kStateNormal) {
        for (int i = 0; i < count(); ++i)
            setState(kStateNormal, i);
        setState(kStatePressed, index);
    }
    for (hvui::GradButton *button : std::as_const(_btnArray))
        button->update();
}

void SegmentControl::doSegmentAction(int index)
{
    if (!isColumn(index))
        return;
    if (_stateArray[index] == kStateDisabled) {
        // The kit button showed the pressed look at mouse-down and keeps it for a segment scheme:
        // put the disabled look back, and tell no one.
        setSchemes();
        return;
    }
    selectButtonAtIndex(index);
    if (_delegate)
        _delegate->segmentControlDidChangeSelection(this, index);
}

void SegmentControl::doSegmentAction(QObject *sender)
{
    if (auto *button = qobject_cast<hvui::GradButton *>(sender); button && _btnArray.contains(button))
        doSegmentAction(button->tag());
}

void SegmentControl::setEnabled(bool enabled)
{
    if (!enabled) {
        // A second disable keeps what the first saved, else enabling would bring back the
        // disabled look.
        if (!_stateArrayCopy)
            _stateArrayCopy = _stateArray;
        _stateArray.fill(kStateDisabled);
    } else {
        // Never disabled: the states stay as they are.
        if (!_stateArrayCopy)
            return;
        _stateArray = *_stateArrayCopy;
        _stateArrayCopy.reset();
    }
    setSchemes();
}

void SegmentControl::setSchemes()
{
    if (_schemeArray.isEmpty())
        return;
    for (int i = 0; i < count(); ++i) {
        hvui::GradientButtonCell *cell = _btnArray[i]->cell();
        // Straight on the cell: the kit's frame sizes by scheme do not apply to segments.
        cell->setFScheme(_schemeArray[i]);
        cell->setFStateFlag(_stateArray[i]);
        _btnArray[i]->update();
    }
}

bool SegmentControl::setFArrayOfSchemes(const QList<int> &schemes)
{
    if (schemes.size() != count())
        return false;
    _schemeArray = schemes;
    return true;
}

bool SegmentControl::setFArrayOfPressedState(const QList<int> &states)
{
    if (states.size() != count())
        return false;
    _stateArray = states;
    return true;
}

} // namespace hvapp
