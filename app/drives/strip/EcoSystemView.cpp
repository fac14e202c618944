/*
 * Lays out the drive items and their gauges and slides the destination row sideways. The setters
 * mostly store values; drawRect(), run on every paint, turns the stored items, centres and state
 * into frames and visibility. slideItems() starts from the frames the last drawing pass left, puts
 * the item list in its new order at once and holds drawing back through _doAnimDraw until
 * slideEnded() lifts the block and asks for a paint. Gauges are borrowed from the registries, so
 * each one made a child is noted in _adopted and handed back by the destructor.
 */
#include "app/drives/strip/EcoSystemView.h"

#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/GaugeRegistry.h"
#include "app/views/gauges/GaugeView.h"
#include "platform/core/Logger.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"

#include <QComboBox>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>

namespace hvapp {

using platform::ui::YUpGeometry;

namespace {

constexpr int kGaugeWidth = 112;
// With the bottom margin of 2 in placeGauge() a gauge ends at 372 (y-up), which is where a 140
// high item view begins in a strip 512 high.
constexpr int kGaugeHeight = 370;
// Moves and fades share this length, so the whole group finishes together and slideEnded() finds
// no fade half done.
constexpr int kSlideMs = 1000;

// These are the states in which setNameVisibility() shows the plain volume name, less 24, which
// gets the name without an arrow.
bool arrowState(int state) { return state == 1 || state == 2 || state == 18 || state == 22 || state == 23; }

// A QPointer turns null when its object is destroyed; leaving those out means callers need no null
// check, but a position in the result can differ from the position in the stored list.
template <typename T> QList<T *> live(const QList<QPointer<T>> &list)
{
    QList<T *> out;
    for (const QPointer<T> &p : list)
        if (p)
            out.append(p.data());
    return out;
}

} // namespace

EcoSystemView::EcoSystemView(QWidget *parent) : QWidget(parent)
{
    // Only spares early reallocations; the lists may grow past eight.
    _sourceGauges.reserve(8);
    _destinationGauges.reserve(8);
}

EcoSystemView::~EcoSystemView()
{
    KLOG_INFO(QStringLiteral("got to EcoSystemView dealloc"));
    if (_animation)
        _animation->stop();
    // The registries own the gauges: give them back before the children go.
    for (const QPointer<GaugeView> &gauge : _adopted)
        if (gauge && gauge->parent() == this) {
            // A slide stopped before its end does not emit finished, so slideEnded() has not
            // removed the opacity effect; without this the registry's gauge would stay half
            // transparent wherever it is shown next.
            gauge->setGraphicsEffect(nullptr);
            gauge->hide();
            // QWidget deletes its remaining children, so a gauge still parented here would be
            // destroyed under its owner. The parent check above leaves alone a gauge that has
            // since moved to another widget.
            gauge->setParent(nullptr);
        }
}

// A null button matches nothing, not even an item whose own button is null.
bool EcoSystemView::containsSourceButton(const hvui::GradButton *button) const
{
    for (const QPointer<EcoSystemItemController> &item : _sources)
        if (item && button && item->fEcoItemButton() == button)
            return true;
    return false;
}

QList<EcoSystemItemController *> EcoSystemView::fArrayOfSourceDiskButtons() const { return live(_sources); }

// Needs no new gauge collection, because collectGauges() reads the destination items, the target
// item and the registry, not the source items.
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
    // This calls the target item provider, so set the provider first; without a target the source
    // gauge collected is the boot device's.
    collectGauges();
}

QList<EcoSystemItemController *> EcoSystemView::fArrayOfDestinationDiskButtons() const { return live(_destinations); }

QList<GaugeView *> EcoSystemView::fSourceGaugeArray() const { return live(_sourceGauges); }

QList<GaugeView *> EcoSystemView::fDestinationGaugeArray() const { return live(_destinationGauges); }

void EcoSystemView::setScrollButtons(QWidget *left, QWidget *right)
{
    _scrollLeft = left;
    _scrollRight = right;
}

void EcoSystemView::adopt(GaugeView *gauge)
{
    // QWidget::setParent() hides the widget, so a newly adopted gauge stays invisible until
    // placeGauge() shows it.
    if (gauge->parent() != this)
        gauge->setParent(this);
    // Taken out by a rebuild and adopted again: kept once.
    if (!_adopted.contains(gauge))
        _adopted.append(gauge);
}

void EcoSystemView::collectGauges()
{
    _sourceGauges.clear();
    _destinationGauges.clear();
    for (EcoSystemItemController *item : fArrayOfDestinationDiskButtons())
        if (GaugeView *gauge = item->visibleDestinationGauge()) {
            adopt(gauge);
            _destinationGauges.append(gauge);
        }
    // A target item without a visible source gauge leaves the source list empty; the boot device's
    // "/" gauge is used only when there is no target at all.
    if (EcoSystemItemController *target = targetItem()) {
        if (GaugeView *gauge = target->visibleSourceGauge()) {
            _sourceGauges.append(gauge);
            adopt(gauge);
        }
    } else if (GaugeDictionaryPtr boot = GaugeRegistry::sharedDictOfSourceGaugeViews().dictionary(QStringLiteral("bootDevice"))) {
        if (GaugeView *gauge = boot->gauge(QStringLiteral("/"))) {
            _sourceGauges.append(gauge);
            adopt(gauge);
        }
    }
}

void EcoSystemView::placeGauge(GaugeView *gauge, qreal cx)
{
    if (!gauge)
        return;
    // Comes before the frame is set, because a child's geometry is relative to its parent.
    adopt(gauge);
    // Centred on cx: for cx 300 the gauge spans x 244 to 356.
    YUpGeometry::setFrame(gauge, CGRect(cx - kGaugeWidth / 2.0, 2, kGaugeWidth, kGaugeHeight));
    gauge->setVisible(_drawGauges);
}

void EcoSystemView::setNameVisibility(EcoSystemItemController *item) const
{
    QComboBox *popup = item->popupVolumeButton();
    QLabel *name = item->volumeNameTF();
    const int s = _delegateState;
    if (s == 0) {
        const bool several = popup->count() > 1;
        popup->setVisible(several);
        name->setVisible(!several);
    } else if (s == 1 || s == 2 || s == 18 || s == 22 || s == 23 || s == 24) {
        popup->hide();
        name->show();
    } else if ((s >= 3 && s <= 15) || s == 19 || s == 20 || s == 21 || s == 25) {
        popup->hide();
        name->hide();
    }
    // 16, 17 and every value above 25 (or below 0) leave them as they are.
}

void EcoSystemView::drawRect()
{
    // While a slide runs the animation owns the frames; a layout now would snap the items to their
    // final slots.
    if (_doAnimDraw)
        return;
    const qreal h = height();
    // Running index into _centers across both item lists: with one source, the first destination
    // uses centre 1.
    qsizetype k = 0;
    const auto hasCentre = [&](qsizetype index) { return index < _centers.size(); };
    const auto centre = [&](qsizetype index) { return _centers.at(index).x(); };
    // The source gauge shown: the target's, else the first of the strip's.
    GaugeView *sourceGauge = nullptr;
    // As in collectGauges(), a target without a visible source gauge gives none, with no fallback
    // to the strip's list.
    if (EcoSystemItemController *target = targetItem())
        sourceGauge = target->visibleSourceGauge();
    else if (!_sourceGauges.isEmpty())
        sourceGauge = _sourceGauges.first();
    // A paint only changes what differs: a gauge hidden and shown again in one paint asks for the
    // next paint, and the strip would paint for ever.
    // An item without a centre point (a state that names no screen gives none) has no place: its
    // view is hidden rather than left half outside the strip with its controls over each other.
    const auto placeItem = [&](EcoSystemItemController *item, qsizetype index, bool destination) {
        const bool placed = hasCentre(index);
        item->hideGauges({sourceGauge && hasCentre(0) ? sourceGauge : nullptr,
                          destination && placed ? item->visibleDestinationGauge() : nullptr});
        QWidget *view = item->view();
        if (view->parent() != this)
            view->setParent(this);
        if (!placed) {
            view->hide();
            return false;
        }
        const qreal cx = centre(index);
        // In y-up coordinates a view 140 high touches the strip's top edge. With centre 300 and
        // width 160 its x is 220.
        YUpGeometry::setFrame(view, CGRect(cx - view->width() / 2.0, h - 140, view->width(), view->height()));
        setNameVisibility(item);
        return true;
    };
    const QList<EcoSystemItemController *> sources = fArrayOfSourceDiskButtons();
    for (EcoSystemItemController *item : sources)
        placeItem(item, k++, false);
    const QList<EcoSystemItemController *> destinations = fArrayOfDestinationDiskButtons();
    for (qsizetype i = 0; i < destinations.size(); ++i) {
        EcoSystemItemController *item = destinations.at(i);
        const qsizetype index = k++;
        if (!placeItem(item, index, true))
            continue;
        placeGauge(item->visibleDestinationGauge(), centre(index));
        // Later destinations are framed before their view is hidden, since slideItems() reads the
        // frames of all destinations, including the one about to slide in.
        if (i >= 3)
            item->view()->hide();
    }

    // The source gauge goes to the first centre even when it was taken from the target item, which
    // may stand elsewhere in the strip.
    if (sourceGauge && hasCentre(0))
        placeGauge(sourceGauge, centre(0));
    else if (sourceGauge)
        sourceGauge->hide();

    if (!_arrow)
        return;
    if (!arrowState(_delegateState) || sources.isEmpty() || destinations.isEmpty()) {
        _arrow->hide();
        return;
    }
    const CGRect s = YUpGeometry::frameOf(sources.last()->view());
    const CGRect d = YUpGeometry::frameOf(destinations.first()->view());
    // Uses the pixmap's logical size, so an 80 pixel wide picture with device pixel ratio 2 counts
    // as 40; without a pixmap the label keeps its present size.
    const QSize image = _arrow->pixmap().isNull() ? _arrow->size() : _arrow->pixmap().deviceIndependentSize().toSize();
    const qreal aw = image.width();
    const qreal ah = image.height();
    // Middle of the gap between the last source and the first destination, moved 10 to the right.
    // With the source ending at 160, the destination starting at 300 and an arrow 40 wide, x is
    // 230 - 20 + 10 = 220.
    const qreal x = (s.minX() + s.width() + d.minX()) / 2 - aw / 2 + 10;
    // In y-up coordinates the added 20 lifts the arrow above the middle of the source view.
    const qreal y = s.minY() + s.height() / 2 - ah / 2 + 20;
    YUpGeometry::setFrame(_arrow, CGRect(x, y, aw, ah));
    _arrow->show();
}

void EcoSystemView::paintEvent(QPaintEvent *)
{
    drawRect();
}

void EcoSystemView::slideItems(int direction)
{
    // Recorded before the checks, so refused requests appear in slides() too.
    _slides.append(direction);
    QList<EcoSystemItemController *> items = fArrayOfDestinationDiskButtons();
    const qsizetype n = items.size();
    // A slide reads the frames of three (right) or two (left) destinations; with fewer, or another
    // direction, there is nothing to slide.
    if ((direction != 0 && direction != 1) || n < (direction == 0 ? 3 : 2))
        return;
    const qsizetype last = n - 1;

    // Hidden until slideEnded(), so that these buttons cannot ask for another slide while this one
    // runs.
    for (QWidget *button : {_scrollLeft.data(), _scrollRight.data()})
        if (button)
            button->hide();

    // Frames in Qt coordinates: the slide moves only along x, the same in either.
    QRect v[3], g[3];
    for (int i = 0; i < (direction == 0 ? 3 : 2); ++i) {
        v[i] = items.at(i)->view()->geometry();
        GaugeView *gauge = items.at(i)->visibleDestinationGauge();
        g[i] = gauge ? gauge->geometry() : QRect();
    }
    // An off-row slot one step before the first: with views at x 200 and 400 it lies at 0. The
    // right slide brings the last item in from here and the left slide sends the first item out to
    // it.
    const QRect vBefore = v[0].translated(-(v[1].x() - v[0].x()), 0);
    const QRect gBefore = g[0].translated(-(g[1].x() - g[0].x()), 0);
    // The matching slot one step past the third: with views at 400 and 600 it lies at 800. Only
    // the right slide needs it, and only then is v[2] filled.
    const QRect vBeyond = direction == 0 ? v[2].translated(v[2].x() - v[1].x(), 0) : QRect();
    const QRect gBeyond = direction == 0 ? g[2].translated(g[2].x() - g[1].x(), 0) : QRect();

    enum class Effect { None, FadeIn, FadeOut };
    auto *group = new QParallelAnimationGroup(this);
    const auto entry = [this, group](QWidget *target, const QRect &start, const QRect &end, Effect effect) {
        auto *move = new QPropertyAnimation(target, "geometry", group);
        // The start is given explicitly because the item that wraps round in a right slide begins
        // at the off-row slot, not at its present frame.
        move->setStartValue(start);
        move->setEndValue(end);
        move->setDuration(kSlideMs);
        move->setEasingCurve(QEasingCurve::InQuad);
        group->addAnimation(move);
        if (effect == Effect::None)
            return;
        auto *opacity = new QGraphicsOpacityEffect(target);
        // The target owns the effect, and setting another or null deletes it; _faded remembers the
        // target so that slideEnded() can do so.
        target->setGraphicsEffect(opacity);
        _faded.append(target);
        auto *fade = new QPropertyAnimation(opacity, "opacity", group);
        fade->setStartValue(effect == Effect::FadeIn ? 0.0 : 1.0);
        fade->setEndValue(effect == Effect::FadeIn ? 1.0 : 0.0);
        fade->setDuration(kSlideMs);
        fade->setEasingCurve(QEasingCurve::InQuad);
        group->addAnimation(fade);
        if (effect == Effect::FadeIn) {
            target->show();
        } else {
            QPointer<QWidget> view(target);
            // Connected before slideEnded(), so the view is hidden first and does not turn opaque
            // when its effect is removed.
            QObject::connect(group, &QAbstractAnimation::finished, target, [view] {
                if (view)
                    view->hide();
            });
        }
    };

    // Current frames, all read before anything moves.
    QList<QRect> viewFrames, gaugeFrames;
    for (EcoSystemItemController *item : items) {
        viewFrames.append(item->view()->geometry());
        GaugeView *gauge = item->visibleDestinationGauge();
        gaugeFrames.append(gauge ? gauge->geometry() : QRect());
    }
    for (qsizetype i = 0; i <= last; ++i) {
        EcoSystemItemController *item = items.at(i);
        GaugeView *gauge = item->visibleDestinationGauge();
        QRect vs = viewFrames.at(i), gs = gaugeFrames.at(i), ve, ge;
        Effect effect = Effect::None;
        // Right slide with items A B C D: A and B move on one slot, C fades out past the third
        // slot, and D fades in from before the first slot into A's place.
        if (direction == 0) {
            const qsizetype j = i == last ? 0 : i + 1;
            ve = viewFrames.at(j);
            ge = gaugeFrames.at(j);
            if (i == 2) {
                ve = vBeyond;
                ge = gBeyond;
                effect = Effect::FadeOut;
            }
            if (i == last) {
                vs = vBefore;
                gs = gBefore;
                ve = v[0];
                ge = g[0];
                effect = i == 2 ? Effect::FadeOut : Effect::FadeIn;
            }
        } else {
            // Left slide with A B C D: A fades out before the first slot, B and C move back one
            // slot, and D, the fourth, fades in at the third.
            const qsizetype j = i == 0 ? last : i - 1;
            ve = viewFrames.at(j);
            ge = gaugeFrames.at(j);
            if (i == 0) {
                ve = vBefore;
                ge = gBefore;
                effect = Effect::FadeOut;
            } else if (i == 3) {
                effect = Effect::FadeIn;
            }
        }
        entry(item->view(), vs, ve, effect);
        if (gauge)
            entry(gauge, gs, ge, effect);
    }

    // Brings the list in line with where the views will end: A B C D becomes D A B C after a right
    // slide and B C D A after a left one. The entries above already hold their targets, so
    // reordering does not disturb them.
    if (direction == 0)
        items.prepend(items.takeLast());
    else
        items.append(items.takeFirst());
    setFArrayOfDestinationDiskButtons(items);

    _doAnimDraw = true;
    QParallelAnimationGroup *previous = _animation;
    // A finished group is kept here until the next slide replaces it, so theAnimation() stays
    // valid after the end.
    _animation = group;
    if (previous)
        previous->deleteLater();
    connect(group, &QAbstractAnimation::finished, this, &EcoSystemView::slideEnded);
    group->start();
}

void EcoSystemView::slideEnded()
{
    // Must be cleared before the paint requested below, or drawRect() would return at once and the
    // new order would not be laid out.
    _doAnimDraw = false;
    // A faded view is hidden or fully shown now; without its effect it shows normally when the
    // next rebuild shows it again.
    for (const QPointer<QWidget> &view : std::as_const(_faded))
        if (view)
            view->setGraphicsEffect(nullptr);
    _faded.clear();
    for (QWidget *button : {_scrollLeft.data(), _scrollRight.data()})
        if (button)
            button->show();
    update();
}

// Names each item by its record's serial, or "(null)" for an item without a record, and lists just
// the x of each centre.
QString EcoSystemView::description() const
{
    const auto names = [](const QList<EcoSystemItemController *> &items) {
        QStringList out;
        for (EcoSystemItemController *item : items)
            out << (item->identifier() ? item->identifier()->string(RecordKey::serial()) : QStringLiteral("(null)"));
        return QStringLiteral("(%1)").arg(out.join(QStringLiteral(", ")));
    };
    QStringList centres;
    for (const QPointF &p : _centers)
        centres << QString::number(p.x());
    return QStringLiteral("\nfDelegateState %1\nfArrayOfSourceDiskButtons %2\nfArrayOfDestinationDiskButtons %3\n"
                          "fArrayOfImageCenterPoints (%4)\nfSourceGaugeArray %5 gauges\nfDestinationGaugeArray %6 gauges\n")
        .arg(_delegateState)
        .arg(names(fArrayOfSourceDiskButtons()), names(fArrayOfDestinationDiskButtons()), centres.join(QStringLiteral(", ")))
        .arg(_sourceGauges.size())
        .arg(_destinationGauges.size());
}

} // namespace hvapp
