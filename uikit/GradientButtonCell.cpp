/*
 * Draws a push-button cell as nested layers of fills and two-part gradients, and turns a click
 * into a call on a target object. Drawing starts in drawWithFrame, which copies the scheme, state
 * word and facing into a CellPainter, runs its layers from the outside inward and then adds images
 * or a title. Later layers cover the middle of earlier ones, leaving thin rings of them visible,
 * so the order of the calls matters. Of the cell's flags only the shadow flag is read while
 * drawing; the rest of the look depends on the state word, which some setters replace as a whole.
 */
#include "uikit/GradientButtonCell.h"

#include "uikit/DrawingUtils.h"
#include "uikit/GradientShading.h"

#include <QAbstractButton>
#include <QHash>
#include <QMetaObject>
#include <QWidget>

namespace hvui {

namespace {

// The channels run from 0 to 255 and are divided down, 77 becoming about 0.302, while alpha is
// already a fraction from 0 to 1.
CGColor rgb(int r, int g, int b, float alpha = 1)
{
    return CGColor(r / 255.0f, g / 255.0f, b / 255.0f, alpha);
}

CGColor white(float alpha)
{
    return CGColor(1, 1, 1, alpha);
}

const CGColor kRimBlue = rgb(72, 118, 152);
const CGColor kGray77 = rgb(77, 77, 77);

// Brackets one layer of the drawing in a save and restore of the graphics state.
class LayerScope {
public:
    // halves and tertiaryPressedBody narrow the clip, and only restoring the saved state widens it
    // again. Without a scope of its own, a layer would stay confined to the shape of the one
    // before it.
    explicit LayerScope(CGContext *context) : _context(context) { _context->saveGState(); }
    ~LayerScope() { _context->restoreGState(); }
    // A copy would restore twice for a single save, so copying is ruled out.
    LayerScope(const LayerScope &) = delete;
    LayerScope &operator=(const LayerScope &) = delete;

private:
    CGContext *_context;
};

// The drawing of one cell: its context, geometry and state, and the steps every layer uses.
class CellPainter {
public:
    CellPainter(CGContext *context, const GradientButtonCell &cell, CGRect frame)
        : c(context), scheme(cell.fScheme), state(cell.fStateFlag), facing(cell.facing), F(frame), I(frame.insetBy(7)),
          B(cell.fScheme == 25 ? frame : I)
    {
        // Other bits do not cancel this: state 12, default 4 plus focus 8, keeps the deeper inset
        // of the default look although its gradient is the one for focus.
        defaultInner = ((scheme >= 1 && scheme <= 4) || scheme == 25) && has(kStateDefault);
    }

    bool has(int bit) const { return (state & bit) != 0; }
    bool pressed() const { return has(kStatePressed); }
    bool normal() const { return has(kStateNormal); }
    bool rollover() const { return has(kStateRollover); }
    bool disabled() const { return has(kStateDisabled); }
    bool isDefault() const { return has(kStateDefault); }
    bool focus() const { return has(kStateFocus); }

    void rounded(CGRect r, float oval, int corners = 0) { addRoundedRectToPath(c, r, oval, oval, corners); }
    void clippedRounded(CGRect r, float oval, int corners) { addClippedRoundedRectToPath(c, r, oval, oval, corners); }
    void plain(CGRect r) { addRoundedRectToPath(c, r, 0, 0, 0); }
    void fill(const CGColor &color)
    {
        c->setFillColor(color);
        c->fillPath();
    }
    // Clip to the current path, then the light half from R's top to c + R.h/2 and the dark half
    // from there to c + R.h.
    void halves(CGRect r, qreal offset)
    {
        // The path is used up as the clip, so it must be built before the call. The offset is a y
        // of the context, not a distance from r's top. With a 50-high frame at y 0, b1 starts at 8
        // and is 34 high, so offset 8 puts the middle at 25 and the end at 42, the bottom of b1.
        c->clip();
        const qreal middle = offset + r.height() / 2;
        doSimpleAxialShading(c, {r.minX(), r.minY()}, {r.minX(), middle}, scheme, state, 0);
        doSimpleAxialShading(c, {r.minX(), middle}, {r.minX(), offset + r.height()}, scheme, state, 1);
    }
    // The inner rectangle: B2, or B3 for the default look of schemes 1 to 4 and 25.
    CGRect inner() const { return B.insetBy(defaultInner ? 3 : 2); }
    void innerShape(float oval, int corners = 0)
    {
        // The default look has square corners here, but scheme 25 keeps its rounding and its
        // choice of corners. This adds only the path; the caller clips to it or fills it.
        if (defaultInner && scheme != 25)
            plain(inner());
        else
            rounded(inner(), oval, corners);
    }
    void focusRect(const CGColor *color)
    {
        addDottedRectToPath(c, CGRect(B.minX() + 3, B.minY() + 4, B.width() - 7, B.height() - 7), 0, 0, color);
    }
    // Scheme 3's pressed body: the dark half alone, down to F2's height plus 3.
    void tertiaryPressedBody()
    {
        c->clip();
        // The gradient is longer than the clipped shape, so only its middle part shows. For a
        // 50-high frame at y 0 it runs from 2 to 49, while b1 lets 8 to 42 through.
        const CGRect f2 = F.insetBy(2);
        doSimpleAxialShading(c, {f2.minX(), f2.minY()}, {f2.minX(), f2.height() + 3}, scheme, state, 1);
    }
    // The veil and inner paint of schemes 2, 4 and 25 in the veil layer.
    void blueVeil()
    {
        // The first match wins. Default together with normal, disabled or pressed gets the weak
        // veil, and default alone or with focus or rollover the strong one. The gradients rank the
        // bits differently: there default loses to every other chain bit. With none of these bits
        // set, nothing is painted.
        if (normal() || disabled() || pressed())
            fill(white(0.23f));
        else if (isDefault())
            fill(white(0.9f));
        else if (focus() || rollover())
            fill(white(0.23f));
    }

    void halo();
    void rim();
    void body();
    void veil();
    void innerLayer();
    void edge();

    CGContext *c;
    int scheme;
    int state;
    int facing;
    CGRect F, I, B;
    bool defaultInner = false;
};

void CellPainter::halo()
{
    const CGRect r(I.minX() - 1, I.minY() - 1, I.width() + 2, I.height() + 2);
    if (scheme == 3) {
        LayerScope layer(c);
        rounded(r, 6.1f);
        fill(disabled() ? rgb(229, 229, 229) : white(0.7f));
    } else if (scheme == 4) {
        LayerScope layer(c);
        rounded(r, 2);
        fill(disabled() ? white(1) : white(0.7f));
    }
}

void CellPainter::rim()
{
    {
        LayerScope layer(c);
        c->setShouldAntialias(true);
        switch (scheme) {
        case 19:
        case 21:
        case 18:
        case 20:
            // For these four schemes a state word with neither pressed nor normal gets a path but
            // no paint, here and in the later layers. Scheme 5 paints for rollover as well.
            clippedRounded(F, 3.1f, (scheme == 19 || scheme == 21) ? 3 : 1);
            if (pressed() || normal())
                fill(white(0.7f));
            break;
        case 5:
            rounded(F, 5.1f);
            if (normal() || pressed() || rollover())
                fill(white(0.7f));
            break;
        case 3:
            rounded(B, 6.1f);
            fill(disabled() ? rgb(166, 166, 166) : CGColor::gray(0.4f));
            break;
        case 4:
            rounded(B, 1.5f);
            fill(kRimBlue);
            break;
        case 25:
            rounded(B, 6, 4);
            fill(kRimBlue);
            break;
        case 31:
            // The ellipse only joins the path here and gets its colour after the block, so the
            // code relies on the path outliving the restore of the graphics state.
            if (pressed())
                addEllipseShape(c, F);
            if (rollover())
                addEllipseShape(c, F);
            break;
        case 1:
            rounded(B, 3.1f);
            fill(rgb(89, 89, 89));
            break;
        case 2:
            rounded(B, 3.1f);
            fill(kRimBlue);
            break;
        default: rounded(B, 3.1f); break;
        }
    }
    // The scroll button's disc is filled after the layer's restore.
    if (scheme == 31) {
        if (pressed())
            fill(CGColor::gray(0.58f));
        else if (rollover())
            fill(CGColor(0.48f, 0.49f, 0.51f, 1));
    }
}

void CellPainter::body()
{
    LayerScope layer(c);
    const CGRect f1 = F.insetBy(1);
    const CGRect b1 = B.insetBy(1);
    switch (scheme) {
    case 19:
    case 21:
    case 18:
    case 20:
        clippedRounded(f1, 2.5f, (scheme == 19 || scheme == 21) ? 3 : 1);
        // The gradient in veil starts one point further in, at f2, so this grey remains as a
        // one-point line inside the white rim.
        if (pressed() || normal())
            fill(kGray77);
        break;
    case 5:
        rounded(f1, 4.1f);
        if (normal() || pressed() || rollover())
            fill(kGray77);
        break;
    case 3:
        rounded(b1, 5.1f);
        if (pressed())
            tertiaryPressedBody();
        else
            halves(b1, 8);
        break;
    case 4:
        rounded(b1, 1.5f);
        halves(b1, 8);
        break;
    case 31:
        // The triangle lies on the disc from rim: light on the dark disc when pressed or under the
        // pointer, and dark with no disc when normal.
        addTriangleShape(c, F, facing);
        if (normal())
            fill(CGColor(0.48f, 0.49f, 0.51f, 1));
        else if (pressed() || rollover())
            fill(CGColor::gray(0.95f));
        break;
    case 1:
    case 2:
    case 25:
        rounded(b1, 2.5f);
        halves(b1, 8);
        break;
    default: rounded(b1, 2.5f); break;
    }
}

void CellPainter::veil()
{
    LayerScope layer(c);
    const CGRect f2 = F.insetBy(2);
    const CGRect b1 = B.insetBy(1);
    switch (scheme) {
    case 19:
    case 21:
    case 18:
    case 20:
        clippedRounded(f2, 2.5f, (scheme == 19 || scheme == 21) ? 3 : 1);
        // For these schemes and scheme 5 the gradient lookup compares the whole state word, not
        // single bits. Normal or pressed combined with another bit passes this test but finds no
        // gradient, so halves just clips and two messages go to standard error.
        if (pressed() || normal())
            halves(f2, 3);
        break;
    case 5:
        rounded(f2, 4.1f);
        if (normal() || pressed() || rollover())
            halves(f2, 3);
        break;
    case 3:
        rounded(b1, 5.1f);
        // Disabled is tested before default, so a disabled default button gets the faint 0.1 veil.
        // Scheme 1 below looks at the default bit alone.
        fill(disabled() ? white(0.1f) : white(isDefault() ? 0.9f : 0.23f));
        break;
    case 1:
        rounded(b1, 2.5f);
        fill(white(isDefault() ? 0.9f : 0.23f));
        break;
    case 4:
        plain(b1);
        blueVeil();
        break;
    case 25:
        rounded(b1, 5, 4);
        blueVeil();
        break;
    case 2:
        rounded(b1, 2.5f);
        blueVeil();
        break;
    default: rounded(b1, 2.5f); break;
    }
}

void CellPainter::innerLayer()
{
    LayerScope layer(c);
    const CGRect f2 = F.insetBy(2);
    const CGRect b1 = B.insetBy(1);
    // These are the six bits that the gradient lookup for the blue schemes knows. With none of
    // them set it would find no pair, so those schemes skip the gradient in this layer.
    const bool anyChainState = (state & (kStateNormal | kStateDisabled | kStatePressed | kStateDefault | kStateFocus |
                                         kStateRollover)) != 0;
    switch (scheme) {
    case 19:
    case 21:
    case 18:
    case 20:
        clippedRounded(f2, 1.5f, (scheme == 19 || scheme == 21) ? 3 : 1);
        if (pressed() || normal())
            fill(white(0.23f));
        break;
    case 5:
        rounded(f2, 3.1f);
        if (normal() || pressed() || rollover())
            fill(white(0.23f));
        break;
    case 3:
        // The clip shrinks to the inner rectangle, but the gradient keeps the end points it had in
        // body, so the two line up. Only the ring between b1 and the inner rectangle still shows
        // the veil: one point wide, or two in the default look, where the insets are 1 and 3.
        innerShape(4.1f);
        if (pressed())
            tertiaryPressedBody();
        else
            halves(b1, 8);
        break;
    case 1:
        innerShape(1.5f);
        halves(b1, 8);
        break;
    case 2:
        innerShape(1.5f);
        if (anyChainState)
            halves(b1, 8);
        break;
    case 4:
        plain(inner());
        if (anyChainState)
            halves(b1, 8);
        break;
    case 25:
        innerShape(4, 4);
        if (anyChainState)
            halves(b1, 8);
        break;
    default: rounded(B.insetBy(2), 1.5f); break;
    }
}

void CellPainter::edge()
{
    LayerScope layer(c);
    const CGRect f3 = F.insetBy(3);
    switch (scheme) {
    case 19:
    case 21:
    case 18:
    case 20:
        clippedRounded(f3, 1.5f, (scheme == 19 || scheme == 21) ? 3 : 1);
        // Covers the white veil of innerLayer except for the one-point ring between f2 and f3.
        // Offset 3 is the top of f3 when the frame starts at y 0.
        if (pressed() || normal())
            halves(f3, 3);
        break;
    case 5:
        rounded(f3, 2.1f);
        if (normal() || pressed() || rollover())
            halves(f3, 3);
        break;
    case 3:
        innerShape(3.1f);
        if (pressed() && focus()) {
            const CGColor veiled(0, 0, 0, 0.3f);
            focusRect(&veiled);
        }
        if (focus())
            focusRect(blackColorRef);
        break;
    case 1:
        // A disabled button takes the whole of B as its shape, so the half-white fill fades the
        // rim too, along with all layers already drawn.
        if (disabled())
            rounded(B, 1.5f);
        else
            innerShape(1.5f);
        if (focus())
            focusRect(whiteColorRef);
        if (disabled())
            fill(white(0.5f));
        break;
    case 2:
    case 4:
    case 25:
        if (disabled())
            rounded(B, 1.5f);
        else
            innerShape(1.5f);
        // Filling before the focus rectangle is added keeps that rectangle out of the filled path.
        if (disabled())
            fill(white(0.5f));
        if (focus())
            focusRect(whiteColorRef);
        break;
    default: rounded(disabled() ? B : B.insetBy(2), 1.5f); break;
    }
}

// The embossing colour and the text colour of a title.
struct TitleColors {
    CGColor shadow;
    CGColor text;
};

TitleColors titleColors(int scheme, int state)
{
    // White text gets a dark or coloured embossing and grey text a white one. In scheme 3 pressed
    // is tested before disabled, so a word with both bits gets the white pressed text.
    const bool pressed = state & kStatePressed;
    switch (scheme) {
    case 27: return {white(1), kGray77};
    case 3:
        if (pressed)
            return {CGColor(0, 0, 0, 0.3f), white(1)};
        if (state & kStateDisabled)
            return {white(0.15f), CGColor::gray(0.6f)};
        return {white(0.3f), CGColor::gray(0.4f)};
    case 5:
    case 18:
    case 19:
    case 20:
    case 21: return pressed ? TitleColors{CGColor(0, 0, 0, 0.3f), white(1)} : TitleColors{white(0.3f), kGray77};
    case 2: return {rgb(8, 118, 152, 0.7f), white(1)};
    default: return {rgb(77, 77, 77, 0.7f), white(1)};
    }
}

} // namespace

GradientButtonCell::GradientButtonCell(const QString &title)
    : fScheme(2), fStateFlag(kStateNormal), facing(0), fFontSize(12), _title(title)
{
}

QFont GradientButtonCell::stringAttributes() const
{
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    // Qt refuses a pixel size of zero or less, so a cell with font size 0 measures with the font's
    // default size; drawWithFrame draws no title at such a size.
    if (fFontSize > 0)
        font.setPixelSize(qRound(fFontSize));
    return font;
}

CGSize GradientButtonCell::cellSizeForBounds(CGRect) const
{
    return {200, 50};
}

QString GradientButtonCell::description() const
{
    auto number = [](bool flag) { return flag ? QStringLiteral("1") : QStringLiteral("0"); };
    const QString target = _target ? QStringLiteral("<%1: %2>")
                                         .arg(QString::fromLatin1(_target->metaObject()->className()))
                                         .arg(quintptr(_target.data()), 0, 16)
                                   : QStringLiteral("(null)");
    const QString action = _action.isEmpty() ? QStringLiteral("(null)") : QString::fromLatin1(_action);
    // All nine values are put in by one call, so a percent sign inside the action's name is not
    // mistaken for a place marker.
    return QStringLiteral("\nfShadowFlag %1\nfDefaultFlag %2\nfFocusFlag %3\nfRolloverFlag %4\nfSelectionFlag %5\n"
                          "fDisabledFlag %6\nfDisablePressFlag %7\naction %8\ntarget %9\n")
        .arg(number(fShadowFlag), number(fDefaultFlag), number(fFocusFlag), number(fRolloverFlag),
             number(fSelectionFlag), number(fDisabledFlag), number(fDisablePressFlag), action, target);
}

void GradientButtonCell::setFDisabledFlag(bool flag)
{
    fDisabledFlag = flag;
    // The whole word is replaced. Disabling a focused default button and enabling it again leaves
    // plain normal, although fDefaultFlag and fFocusFlag are still true; the next call of either
    // setter reads the other's flag and can bring both bits back.
    fStateFlag = flag ? kStateDisabled : kStateNormal;
}

void GradientButtonCell::setFDefaultFlag(bool flag)
{
    fDefaultFlag = flag;
    fStateFlag = fFocusFlag ? (kStateDefault | kStateFocus) : kStateDefault;
}

void GradientButtonCell::setFFocusFlag(bool flag)
{
    fFocusFlag = flag;
    fStateFlag = fDefaultFlag ? (kStateDefault | kStateFocus) : kStateFocus;
}

bool GradientButtonCell::performClick(QObject *sender)
{
    // The checked state changes before the action is sent, so the target already sees the new one,
    // and it changes even if there is no target.
    if (auto *button = qobject_cast<QAbstractButton *>(sender); button && button->isCheckable())
        button->setChecked(!button->isChecked());
    if (!_target || _action.isEmpty())
        return false;
    // The direct connection runs the method before this returns. The answer is false when the
    // target has no invokable method of that name taking a QObject pointer.
    return QMetaObject::invokeMethod(_target.data(), _action.constData(), Qt::DirectConnection,
                                     Q_ARG(QObject *, sender));
}

QImage GradientButtonCell::namedImage(const QString &name)
{
    static QHash<QString, QImage> cache;
    QString file = name;
    if (!file.endsWith(QLatin1String(".png")))
        file += QLatin1String(".png");
    // The key always ends in ".png", so both spellings of a name share one entry. A failed load is
    // kept as a null image and not tried again. The cache has no lock, which fits main-thread use.
    auto found = cache.constFind(file);
    if (found == cache.constEnd())
        found = cache.insert(file, QImage(QStringLiteral(":/hvuikit/images/") + file));
    return *found;
}

void GradientButtonCell::drawWithFrame(CGRect frame, QWidget *controlView)
{
    CGContext *context = CGContext::current();
    if (!context)
        return;
    CellPainter painter(context, *this, frame);
    if (fShadowFlag)
        painter.halo();
    painter.rim();
    painter.body();
    painter.veil();
    painter.innerLayer();
    painter.edge();

    const qreal w = frame.width();
    const qreal h = frame.height();
    if (fScheme == 4) {
        // The point is computed from the frame's size alone, (88, 37) for 200 by 50, and the
        // frame's origin is not added.
        context->drawImage(namedImage(QStringLiteral("info_button_graphic")), {w / 2 - 12, h / 2 + 12});
        return;
    }
    if (fScheme == 27) {
        // CellPainter has no case for scheme 27 and paints nothing, so these images make up the
        // button. They stack in this order: pressed backing, own image, rollover overlay, focus
        // rectangle. Control then goes on to the title, which is skipped only when it is empty or
        // has no size.
        if (fStateFlag & kStatePressed)
            context->drawImage(namedImage(QStringLiteral("ES_Pressed")), {0, h});
        const QImage own = (fStateFlag & kStateSelection) ? _alternateImage : _image;
        context->drawImage(own, {0, h});
        if (fStateFlag & (kStateRollover | kStatePressed))
            context->drawImage(namedImage(QStringLiteral("device_rollover.png")), {0, h});
        if (fStateFlag & kStateFocus)
            addDottedRectToPath(context, CGRect(frame.minX() + 5, frame.minY() + 2, frame.width() - 12, frame.height() - 6),
                                0, 0, grayColorRef);
    }

    // The title: embossing first, the text one point further along y.
    const TitleColors colors = titleColors(fScheme, fStateFlag);
    // This writes the cell's field, so size 12 remains after a later change of scheme and also
    // applies to stringAttributes. It comes before the size check, so these two schemes draw a
    // title even if the size was 0.
    if (fScheme == 3 || fScheme == 25)
        fFontSize = 12;
    if (_title.isEmpty() || fFontSize <= 0)
        return;
    const qreal W = controlView ? controlView->width() : w;
    const qreal H = controlView ? controlView->height() : h;
    const QFont font = stringAttributes();
    // For a view 50 high and size 12 the embossing starts at y 15 and the text at 16. The text is
    // aligned to the top, so the rectangle's height does not move it.
    const CGRect titleRect(0, H / 2 - fFontSize + 2, W, H);
    context->drawText(titleRect, Qt::AlignHCenter | Qt::AlignTop, _title, font, colors.shadow);
    context->drawText(CGRect(0, titleRect.minY() + 1, W, H), Qt::AlignHCenter | Qt::AlignTop, _title, font, colors.text);
}

} // namespace hvui
