/*
 * Draws one block of a gauge and shows a hover popup for it. Painting goes through two cached
 * images, shapes below and label above, while drawRect() draws the same content straight into a
 * given context. An ordinary block takes its form from which neighbours are linked, and its stored
 * share of the total is then drawn over it by the same routines in a second scheme. Pointer events
 * are reduced to entries and exits of an inset area, and only after enableTracking(true). Drawing
 * coordinates are y-up, with the origin at the lower left.
 */
#include "app/views/gauges/GaugeElementView.h"

#include "platform/core/TLFormat.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/DrawingUtils.h"
#include "uikit/FramelessWindowPopup.h"
#include "uikit/GradientShading.h"
#include "uikit/HVStaticMethods.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>

#include <atomic>

namespace hvapp {

using platform::ui::MainBundle;
using platform::ui::YUpGeometry;

const CGColor GaugeElementView::whiteAlphaColorRef{1, 1, 1, 0.3f};

namespace {

// Tags are never 0 (no rectangle) and never repeat within the process.
int nextElementTrackingTag()
{
    static std::atomic<int> last{0};
    return ++last;
}

const CGColor kElementFrameGrey = CGColor::gray(240 / 255.0f);
const CGColor kElementLineGrey = CGColor::gray(77 / 255.0f);

// The label's two fonts and their line heights, made once (main thread).
struct LabelFont {
    QFont font;
    double lineHeight;
};
const LabelFont &boldHelvetica(int pixels)
{
    static auto make = [](int size) {
        QFont font(QStringLiteral("Helvetica"));
        font.setBold(true);
        font.setPixelSize(size);
        return LabelFont{font, QFontMetricsF(font).height()};
    };
    static const LabelFont title = make(11);
    static const LabelFont size = make(10);
    return pixels == 11 ? title : size;
}

// Text whose line box has its lower-left corner at `origin` (y up); the box reaches past the
// block's right edge, so that the text is laid out once, unmeasured.
void drawTextAt(CGContext *context, CGPoint origin, const QString &text, const LabelFont &font, const CGColor &color)
{
    context->drawText(CGRect(origin.x, origin.y, 400, font.lineHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      text, font.font, color);
}

// Callers pass corners 2 for a top block, 4 for a bottom block and 0 otherwise; an inner block
// also passes an oval of 0.
void fillRounded(CGContext *context, CGRect rect, float oval, int corners, const CGColor &color)
{
    context->beginPath();
    hvui::addRoundedRectToPath(context, rect, oval, oval, corners);
    context->setFillColor(color);
    context->fillPath();
}

void strokeRounded(CGContext *context, CGRect rect, float oval, int corners, const CGColor &color)
{
    context->beginPath();
    hvui::addRoundedRectToPath(context, rect, oval, oval, corners);
    context->setStrokeColor(color);
    context->strokePath();
}

// The line along the bottom edge, on the element's lowest row of pixels (lines are not
// antialiased: on the edge itself it would fall on the row below the element).
void bottomLine(CGContext *context, CGRect rect)
{
    context->setStrokeColor(kElementLineGrey);
    const double y = rect.minY() + 0.5;
    context->strokeLineSegment(CGPoint{rect.minX(), y}, CGPoint{rect.maxX(), y});
}

} // namespace

GaugeElementView::GaugeElementView(const CGRect &frame, QWidget *parent) : QWidget(parent)
{
    _title.reserve(64);
    _elementStore.setScheme(2);
    _elementStore.setSubScheme(2);
    setFrame(frame);
}

GaugeElementView::~GaugeElementView()
{
    enableTracking(false);
}

CGRect GaugeElementView::frame() const
{
    return YUpGeometry::frameOf(this);
}

void GaugeElementView::setFrame(const CGRect &frame)
{
    YUpGeometry::setFrame(this, frame);
}

CGRect GaugeElementView::getCGFrameRect() const
{
    return CGRect(0, 0, width(), height());
}

// Any earlier tracking is dropped first, so switching on twice yields a new tag and forgets that
// the pointer was inside; the next event within the area then counts as an entry again.
void GaugeElementView::enableTracking(bool on)
{
    if (_trackingTag != 0) {
        _trackingTag = 0;
        _pointerInside = false;
        setMouseTracking(false);
    }
    if (on) {
        _trackingTag = nextElementTrackingTag();
        setMouseTracking(true);
    }
}

// Leaves out 3 points at the top and at the bottom: a block 40 high reacts from y 3 up to 37, and
// one 6 high has an empty area.
CGRect GaugeElementView::trackingRect() const
{
    return CGRect(0, 3, width(), height() - 6);
}

// isHidden() reports only a widget's own flag, so the parents are walked as well; a block in a
// hidden gauge would otherwise still pass as shown.
bool GaugeElementView::hiddenOrInHiddenView() const
{
    for (const QWidget *view = this; view; view = view->parentWidget()) {
        if (view->isHidden())
            return true;
    }
    return false;
}

// Turns a stream of positions into single entry and exit calls by comparing each with
// _pointerInside. Qt's y-down position is flipped first, because trackingRect() is y-up.
void GaugeElementView::trackPointer(QPointF local, QPointF global)
{
    if (_trackingTag == 0)
        return;
    const CGPoint p = YUpGeometry(height()).fromQt(local);
    const CGRect area = trackingRect();
    const bool inside = p.x >= area.minX() && p.x < area.maxX() && p.y >= area.minY() && p.y < area.maxY();
    if (inside == _pointerInside)
        return;
    _pointerInside = inside;
    if (inside)
        mouseEntered(global);
    else
        mouseExited();
}

void GaugeElementView::mouseMoveEvent(QMouseEvent *event)
{
    trackPointer(event->position(), event->globalPosition());
    QWidget::mouseMoveEvent(event);
}

void GaugeElementView::enterEvent(QEnterEvent *event)
{
    trackPointer(event->position(), event->globalPosition());
}

void GaugeElementView::leaveEvent(QEvent *)
{
    // A fast pointer can leave the widget without a last move outside the area, so the exit is
    // delivered here, unless a move has already delivered it.
    if (_trackingTag != 0 && _pointerInside) {
        _pointerInside = false;
        mouseExited();
    }
}

QString GaugeElementView::sizeTextOf(std::uint64_t bytes) const
{
    return hvui::HVStaticMethods::humanReadableSizeOfBytes(bytes, false);
}

QString GaugeElementView::labelTitle() const
{
    if (_isSystem && _type == 1)
        return MainBundle::localizedString(QStringLiteral("BACKUP_CATEGORY_VERSIONS"));
    return _title;
}

// A system block of type 1 shows pending bytes, any other block of type 1 stored bytes, and blocks
// of other types tally bytes.
QString GaugeElementView::labelSize() const
{
    if (_isSystem && _type == 1)
        return sizeTextOf(pendingBytes());
    return sizeTextOf(_type == 1 ? storedBytes() : tallyBytes());
}

QString GaugeElementView::hoverText() const
{
    // For the system block of a destination gauge the hover shows the tally bytes while the
    // label shows the pending bytes.
    const bool destination = _type == 1;
    QString text = labelTitle() + QLatin1Char('\n')
                   + sizeTextOf(destination && !_isSystem ? storedBytes() : tallyBytes());
    if (!_isSystem) {
        const std::uint64_t files = destination ? _elementStore.storedFiles() : _elementStore.tallyFiles();
        text += QLatin1Char('\n')
                + TLFormat::format(QStringLiteral("%llu %@"), static_cast<unsigned long long>(files),
                                             MainBundle::localizedString(QStringLiteral("GENERIC_LABEL_FILES")));
    }
    return text;
}

// Runs once per entry, so the distance test below is made at the entry point only and not repeated
// as the pointer moves on. The text is set before the position checks, so it changes even when the
// popup is not shown.
void GaugeElementView::mouseEntered(QPointF mouseGlobal)
{
    if (hiddenOrInHiddenView())
        return;
    hvui::FramelessWindowPopup *popup = hvui::HVStaticMethods::framelessWindowPopup();
    const QPointF anchor = mapToGlobal(YUpGeometry(height()).toQt(CGPoint{width() - 30.0, height() / 2.0}));
    // Plain text: a title never reads as markup.
    if (hvui::RolloverView *rollover = popup->fRolloverView())
        rollover->fTextView()->setPlainText(hoverText());
    if (anchor.x() == 0)
        return;
    // The popup appears only if the pointer is at most 100 points left of the anchor. In a block
    // 200 wide the anchor is at 170: entering at 80 shows it (distance 90), entering at 60 does
    // not (110).
    if (anchor.x() - mouseGlobal.x() > 100)
        return;
    // The window's lower-left corner goes to the anchor.
    popup->move(QPoint(qRound(anchor.x()), qRound(anchor.y()) - popup->height()));
    popup->show();
    popup->raise();
}

void GaugeElementView::mouseExited()
{
    if (hiddenOrInHiddenView())
        return;
    hvui::HVStaticMethods::framelessWindowPopup()->hide();
}

// Returns the kept image if both key and pixel ratio match, otherwise redraws it. The key must
// hold everything that draw reads and that can change, or the old picture would stay on screen.
// The reference points into kept, so it lasts only as long as that layer.
template <class Key, class Draw>
const QImage &GaugeElementView::layer(KeptLayer<Key> &kept, Key key, Draw draw)
{
    const qreal ratio = devicePixelRatioF();
    if (kept.key && *kept.key == key && kept.image.devicePixelRatio() == ratio)
        return kept.image;
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (kept.image.size() != pixels || kept.image.devicePixelRatio() != ratio) {
        kept.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        kept.image.setDevicePixelRatio(ratio);
    }
    // A reused buffer still holds the last drawing, and a new one is uninitialized.
    kept.image.fill(Qt::transparent);
    QPainter painter(&kept.image);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    CGContext::CurrentScope current(&context);
    draw(&context);
    kept.key = std::move(key);
    return kept.image;
}

void GaugeElementView::paintEvent(QPaintEvent *)
{
    // A gauge repaints its blocks far more often than their numbers change, and a block's numbers
    // change more often than its label: the shapes and the label are each kept and drawn again
    // while nothing they depend on has changed. Drawn over the shapes, the label composes as it
    // does drawn in place.
    ShapeKey shape{size(), _isSystem, _previous != nullptr, _next != nullptr, _elementStore.scheme(),
                   _elementStore.subscheme(), _elementStore.storedBytes(), _elementStore.totalBytes()};
    // Holds the finished strings and not the byte counts, so a change too small to alter the text
    // costs no redraw. The shape key, in turn, records only whether each neighbour exists, as
    // drawByLinks() asks nothing more.
    LabelKey label{size(), labelTitle(), labelSize()};
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), layer(_shapeLayer, std::move(shape), [this](CGContext *c) { drawShapes(c); }));
    painter.drawImage(QPointF(0, 0), layer(_labelLayer, std::move(label), [this](CGContext *c) {
        c->setShouldAntialias(true);
        drawLabel(c);
    }));
}

void GaugeElementView::drawRect(CGContext *context)
{
    drawShapes(context);
    context->setShouldAntialias(true);
    drawLabel(context);
}

void GaugeElementView::drawShapes(CGContext *context)
{
    const CGRect bounds = getCGFrameRect();
    context->setShouldAntialias(false);
    if (_isSystem)
        drawAsSysElement(bounds, context, _elementStore.scheme(), true);
    else
        drawByLinks(bounds, context, _elementStore.scheme(), true);
}

// A block without _previous gets the bottom form and one without _next the top form, so the chain
// runs upwards.
void GaugeElementView::drawByLinks(CGRect rect, CGContext *context, std::uint64_t scheme, bool isParEle)
{
    if (!_previous && !_next)
        drawAsUnqElement(rect, context, scheme, isParEle);
    else if (!_previous)
        drawAsBtmElement(rect, context, scheme, isParEle);
    else if (!_next)
        drawAsTopElement(rect, context, scheme, isParEle);
    else
        drawAsInnerElement(rect, context, scheme, isParEle);
}

void GaugeElementView::drawLabel(CGContext *context)
{
    const CGRect b = getCGFrameRect();
    const QString title = labelTitle();
    const QString size = labelSize();
    const LabelFont &titleFont = boldHelvetica(11);
    const LabelFont &sizeFont = boldHelvetica(10);
    const CGColor shadow(0, 0, 0, 0.3f);
    const CGColor white(1, 1, 1, 1);
    // Each text is drawn twice, the shadow first and one point higher, so it shows above the white
    // letters. In a block 40 high the title's box starts at 25 for the shadow and 24 for the
    // white, the size's at 14 and 13.
    drawTextAt(context, CGPoint{b.minX() + 6, b.height() - 15}, title, titleFont, shadow);
    drawTextAt(context, CGPoint{b.minX() + 6, b.height() - 16}, title, titleFont, white);
    drawTextAt(context, CGPoint{b.minX() + 6, b.height() - 26}, size, sizeFont, shadow);
    drawTextAt(context, CGPoint{b.minX() + 6, b.height() - 27}, size, sizeFont, white);
}

void GaugeElementView::drawShading(CGContext *context, CGRect rect, std::uint64_t scheme, float radius, int rectType)
{
    Scheme value;
    value.setScheme(scheme);
    const int shading = value.shadingScheme();
    const double x = rect.minX();
    const double h = rect.height();
    // Clipping can only narrow, so the state is saved here and restored at the end; otherwise
    // later strokes and fills would stay confined to this shape.
    context->saveGState();
    context->beginPath();
    hvui::addRoundedRectToPath(context, rect, radius, radius, rectType);
    context->clip();
    // Light stops in the upper half, dark in the lower.
    hvui::doGaugeAxialShading(context, CGPoint{x, h}, CGPoint{x, h / 2}, shading, 0, 1);
    context->beginPath();
    hvui::addRoundedRectToPath(context, rect, radius, radius, rectType);
    context->clip();
    hvui::doGaugeAxialShading(context, CGPoint{x, h / 2}, CGPoint{x, rect.minY()}, shading, 0, 0);
    context->restoreGState();
}

// Nested fills leave one-point rings: the light grey shows in the outermost point, the dark grey
// in the next, and the shading fills the rest. A system block draws no stored share.
void GaugeElementView::drawAsSysElement(CGRect rect, CGContext *context, std::uint64_t scheme, bool)
{
    fillRounded(context, rect, 9, 0, kElementFrameGrey);
    fillRounded(context, rect.insetBy(1), 8, 0, kElementLineGrey);
    drawShading(context, rect.insetBy(2), scheme, 9, 0);
}

void GaugeElementView::drawAsTopElement(CGRect rect, CGContext *context, std::uint64_t scheme, bool isParEle)
{
    drawShading(context, rect, scheme, 9, 2);
    strokeRounded(context, rect.insetBy(1), 8, 2, whiteAlphaColorRef);
    // True for the block itself, false when drawSubElementRect() comes back here for the stored
    // share; without the test the two would call each other endlessly. The bottom line goes last,
    // so the share does not cover it.
    if (isParEle) {
        drawSubElementRect(rect, context);
        bottomLine(context, rect);
    }
}

void GaugeElementView::drawAsInnerElement(CGRect rect, CGContext *context, std::uint64_t scheme, bool isParEle)
{
    drawShading(context, rect, scheme, 0, 0);
    strokeRounded(context, rect.insetBy(1), 0, 0, whiteAlphaColorRef);
    if (isParEle) {
        drawSubElementRect(rect, context);
        bottomLine(context, rect);
    }
}

void GaugeElementView::drawAsBtmElement(CGRect rect, CGContext *context, std::uint64_t scheme, bool isParEle)
{
    drawShading(context, rect, scheme, 9, 4);
    strokeRounded(context, rect.insetBy(1), 9, 4, whiteAlphaColorRef);
    if (isParEle)
        drawSubElementRect(rect, context);
}

void GaugeElementView::drawAsUnqElement(CGRect rect, CGContext *context, std::uint64_t scheme, bool isParEle)
{
    drawShading(context, rect, scheme, 9, 0);
    strokeRounded(context, rect.insetBy(1), 9, 0, whiteAlphaColorRef);
    if (isParEle)
        drawSubElementRect(rect, context);
}

void GaugeElementView::drawSubElementRect(CGRect rect, CGContext *context)
{
    const std::uint64_t total = _elementStore.totalBytes();
    std::uint64_t stored = _elementStore.storedBytes();
    // Keeps the share within the block. With a total of 0 it also forces stored to 0, which
    // returns below before the division.
    if (stored > total)
        stored = total;
    if (stored == 0)
        return;
    const float ratio = float(stored) / float(total);
    CGRect part = rect;
    // The origin stays at the lower left, so the share grows from the bottom: 25 of 100 bytes in a
    // block 40 high gives a height of 10.
    part.size.height = rect.height() * ratio;
    drawByLinks(part, context, _elementStore.subscheme(), false);
}

} // namespace hvapp
