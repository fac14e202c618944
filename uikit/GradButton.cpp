/*
 * Connects Qt's widget events to a replaceable cell that holds the look and draws it. Press, drag,
 * enter and leave change the cell's state word and ask for a repaint; a release inside runs the
 * cell's action first and then settles the look. Most ways back to rest go through
 * restoreFStateFlag, which rebuilds the state from the cell's flags. The cell may be null, so the
 * methods test it before use.
 */
#include "uikit/GradButton.h"

#include "uikit/GradientShading.h"
#include "uikit/MovieViewProvider.h"

#include "platform/core/Logger.h"
#include "platform/ui/CGContext.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace hvui {

namespace {

// Tracking tags are never 0 (no tag) and never repeat within the process.
int nextTrackingTag()
{
    static int last = 0;
    return ++last;
}

} // namespace

GradButton::GradButton(QWidget *parent)
    : QAbstractButton(parent), _cell(std::make_unique<GradientButtonCell>(QString()))
{
}

GradButton::~GradButton() = default;

// The old cell is destroyed here, so pointers obtained from cell() become invalid. Nothing is
// carried over: scheme, flags and images must be set on the new cell.
void GradButton::setCell(std::unique_ptr<GradientButtonCell> cell)
{
    _cell = std::move(cell);
    update();
}

void GradButton::setFScheme(int scheme)
{
    switch (scheme) {
    case 25: resize(124, 29); break;
    case 27: resize(138, 105); break;
    case 4:
        resize(36, 36);
        if (_cell)
            _cell->setImage(GradientButtonCell::namedImage(QStringLiteral("info_button_graphic.png")));
        break;
    case 5: resize(162, 24); break;
    default: break;
    }
    if (_cell)
        _cell->setFScheme(scheme);
}

void GradButton::sizeToFitKeepingRight(bool keepRight)
{
    const QFont font = _cell ? _cell->stringAttributes() : this->font();
    const int width = int(std::ceil(QFontMetricsF(font).horizontalAdvance(text()))) + 40;
    QRect frame = geometry();
    // Must run before setWidth, since it needs the old width: at x 100 and width 80, a new width
    // of 120 moves the left edge to 60 and the right edge stays at 180.
    if (keepRight)
        frame.moveLeft(frame.x() - (width - frame.width()));
    frame.setWidth(width);
    setGeometry(frame);
}

void GradButton::sizeToFitAndAnchorLeft()
{
    sizeToFitKeepingRight(false);
}

void GradButton::sizeToFitAndAnchorRight()
{
    sizeToFitKeepingRight(true);
}

QString GradButton::description() const
{
    QStringList identifier;
    for (auto it = _fIdentifier.cbegin(); it != _fIdentifier.cend(); ++it)
        identifier << it.key() + QLatin1String(" = ") + it.value().toString();
    const QString identifierText =
        _fIdentifier.isEmpty() ? QStringLiteral("(null)") : QLatin1Char('{') + identifier.join(QLatin1String("; ")) + QLatin1Char('}');
    const QString url = _fFlashFileURL.isEmpty() ? QStringLiteral("(null)") : _fFlashFileURL;
    return QStringLiteral("GradButton 0x%1\n    fIdentifier %2          fType %3   fTrackingTag %4  fFlashFileURL %5")
        .arg(quintptr(this), 0, 16)
        .arg(identifierText)
        .arg(_fType)
        .arg(_fTrackingTag)
        .arg(url);
}

void GradButton::setCellState(int state)
{
    if (_cell)
        _cell->setFStateFlag(state);
}

// Flags are only switched on here, never off; clearing one takes its own setter. The state word is
// replaced, not merged, which drops the selection bit, so the last step adds it again: pressed (2)
// with selection on ends as 0x42.
void GradButton::enableState(quint16 bits)
{
    if (!_cell)
        return;
    if (bits & (kStatePressed | kStateRollover | kStateNormal))
        _cell->setFStateFlag(bits);
    if (bits & kStateDisabled)
        _cell->setFDisabledFlag(true);
    if (bits & kStateDefault)
        _cell->setFDefaultFlag(true);
    if (bits & kStateFocus)
        _cell->setFFocusFlag(true);
    if (_cell->fSelectionFlag)
        _cell->setFStateFlag(_cell->fStateFlag | kStateSelection);
}

bool GradButton::enabledState(quint16 bits) const
{
    // True when at least one of the bits is in the state word; the cell's separate flags are not
    // consulted.
    return _cell && (quint16(_cell->fStateFlag) & bits) != 0;
}

void GradButton::restoreFStateFlag()
{
    if (!_cell)
        return;
    // Replaces the state word, so pressed and rollover end here. The flags tested below are
    // already on and are only handed to the cell again; a disabled button stops before default and
    // focus.
    enableState(kStateNormal);
    if (_cell->fDisabledFlag) {
        enableState(kStateDisabled);
        return;
    }
    if (_cell->fDefaultFlag)
        enableState(kStateDefault);
    if (_cell->fFocusFlag)
        enableState(kStateFocus);
    if (_cell->fDefaultFlag && _cell->fFocusFlag)
        enableState(kStateDefault | kStateFocus);
}

void GradButton::setFDisabledFlag(bool flag)
{
    if (_cell)
        _cell->setFDisabledFlag(flag);
    update();
}

void GradButton::setFDefaultFlag(bool flag)
{
    if (_cell)
        _cell->setFDefaultFlag(flag);
}

void GradButton::setFFocusFlag(bool flag)
{
    if (_cell)
        _cell->setFFocusFlag(flag);
}

void GradButton::setFSelectionFlag(bool flag)
{
    if (_cell)
        _cell->setFSelectionFlag(flag);
}

void GradButton::enableFSelectionState(bool flag)
{
    if (!_cell)
        return;
    _cell->setFSelectionFlag(flag);
    // Changes the selection bit alone, so a pressed or rollover look survives the switch.
    _cell->setFStateFlag(flag ? (_cell->fStateFlag | kStateSelection) : (_cell->fStateFlag & ~kStateSelection));
    update();
}

void GradButton::setFDisablePressFlag(bool flag)
{
    if (_cell)
        _cell->setFDisablePressFlag(flag);
}

void GradButton::setFShadowFlag(bool flag)
{
    if (_cell)
        _cell->setFShadowFlag(flag);
}

bool GradButton::fDisabledFlag() const { return _cell && _cell->fDisabledFlag; }
bool GradButton::fDefaultFlag() const { return _cell && _cell->fDefaultFlag; }
bool GradButton::fFocusFlag() const { return _cell && _cell->fFocusFlag; }
bool GradButton::fSelectionFlag() const { return _cell && _cell->fSelectionFlag; }
bool GradButton::fDisabledPress() const { return _cell && _cell->fDisablePressFlag; }
bool GradButton::fShadowFlag() const { return _cell && _cell->fShadowFlag; }
bool GradButton::fRolloverFlag() const { return enabledState(kStateRollover); }

void GradButton::setFSelectionImage(const QImage &image)
{
    if (_cell)
        _cell->setAlternateImage(image);
}

QImage GradButton::fSelectionImage() const
{
    return _cell ? _cell->alternateImage() : QImage();
}

void GradButton::setFRolloverFlag(bool flag)
{
    if (flag) {
        // Each switch-on takes a fresh tag, even when one is already set. A tag of 0 makes
        // enterEvent and leaveEvent do nothing.
        _fTrackingTag = nextTrackingTag();
        if (_cell)
            _cell->setFRolloverFlag(true);
        return;
    }
    setCellState(kStateNormal);
    _fTrackingTag = 0;
}

QSize GradButton::sizeHint() const
{
    // Reports the present size, so a layout asks for what setFScheme or the size-to-fit methods
    // last set.
    return size();
}

void GradButton::paintEvent(QPaintEvent *)
{
    if (!_cell)
        return;
    // The button's text is the source of the title and is copied to the cell on each paint, so a
    // changed text needs no separate call.
    _cell->setTitle(text());
    QPainter painter(this);
    platform::ui::CGContext context(&painter);
    platform::ui::CGContext::CurrentScope current(&context);
    _cell->drawWithFrame(CGRect(0, 0, width(), height()), this);
}

void GradButton::mousePressEvent(QMouseEvent *event)
{
    // The base class handler is not called, so QAbstractButton's own pressing, toggling and
    // clicked() signal do not run from this event.
    if (event->button() == Qt::LeftButton)
        mouseDown();
    event->accept();
}

void GradButton::mouseMoveEvent(QMouseEvent *event)
{
    // A move event names no single button in button(), so the held ones are read from buttons().
    if (event->buttons() & Qt::LeftButton)
        mouseDragged(event->position());
    event->accept();
}

void GradButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        mouseUp(event->position());
    event->accept();
}

void GradButton::enterEvent(QEnterEvent *)
{
    if (_fTrackingTag != 0)
        mouseEntered();
}

void GradButton::leaveEvent(QEvent *)
{
    if (_fTrackingTag != 0)
        mouseExited();
}

void GradButton::mouseDown()
{
    if (!_cell || _cell->fDisabledFlag || _cell->fDisablePressFlag)
        return;
    enableState(kStatePressed);
    // Paints at once instead of queueing, so the pressed look shows even if the release follows
    // immediately.
    repaint();
}

void GradButton::mouseDragged(const QPointF &position)
{
    if (!_cell || _cell->fDisabledFlag)
        return;
    // Checked on each move, so the pressed look goes when the pointer leaves and returns when it
    // comes back with the button held.
    if (rect().contains(position.toPoint())) {
        if (!_cell->fDisablePressFlag)
            _cell->setFStateFlag(kStatePressed);
    } else {
        restoreFStateFlag();
    }
    update();
}

void GradButton::mouseUp(const QPointF &position)
{
    if (_cell && _cell->fDisabledFlag)
        return;
    // Releasing outside cancels the click, but the look is still settled below.
    if (rect().contains(position.toPoint())) {
        if (_cell)
            _cell->performClick(this);
        else
            KLOG_INFO(QStringLiteral("cell is not available."));
    }
    // Tested again because the action may have replaced or removed the cell. Scheme and checked
    // state are also read only now, so a scheme 5 button that its action checks keeps the pressed
    // look.
    if (!_cell)
        return;
    const int scheme = _cell->fScheme;
    if (scheme >= 18 && scheme <= 21)
        return;
    if (scheme == 5 && isChecked()) {
        if (_cell->fDisablePressFlag)
            return;
        _cell->setFStateFlag(kStatePressed);
        update();
        return;
    }
    restoreFStateFlag();
    update();
}

void GradButton::mouseEntered()
{
    if (!_cell || _cell->fDisabledFlag)
        return;
    // A checked scheme 5 button keeps its pressed look under the pointer. The movie step below
    // does not depend on the rollover flag.
    if (!(_cell->fScheme == 5 && isChecked()) && _cell->fRolloverFlag) {
        _cell->setFStateFlag(kStateRollover);
        update();
    }
    if (_fFlashFileURL.isEmpty())
        return;
    // A target of another type, or none, gives null and is skipped.
    if (auto *provider = dynamic_cast<MovieViewProvider *>(_cell->target())) {
        if (QWidget *view = provider->fMovieWebView())
            view->setHidden(false);
    }
}

void GradButton::mouseExited()
{
    if (!_cell)
        return;
    // Scheme 5 is restored only when unchecked with rollover on; other schemes are always
    // restored.
    if (_cell->fScheme == 5 && (isChecked() || !_cell->fRolloverFlag))
        return;
    restoreFStateFlag();
    update();
}

} // namespace hvui
