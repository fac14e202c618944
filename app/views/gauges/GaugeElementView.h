#pragma once

#include "app/views/gauges/GaugeValueRecords.h"

#include "platform/ui/CGContext.h"
#include "platform/ui/CGGeometry.h"

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace hvapp {

using platform::ui::CGColor;
using platform::ui::CGContext;
using platform::ui::CGPoint;
using platform::ui::CGRect;

// One coloured block of a capacity gauge: a shaded rounded shape whose corners follow its
// neighbours in the stack, the stored part in a second colour, the title and size, and a hover
// pop-up with title, size and file count while the pointer is over its tracking rectangle. The
// gauge sets frame, visibility, colours, links and tracking; the block draws what it is given.
// Unflipped (y up). Main thread only.
class GaugeElementView : public QWidget {
    Q_OBJECT
public:
    // The shared colour of every non-system shape's inner outline: white at alpha 0.3.
    static const CGColor whiteAlphaColorRef;

    // `frame` in the parent's y-up coordinates. The record starts zeroed with both schemes 2.
    explicit GaugeElementView(const CGRect &frame = CGRect(), QWidget *parent = nullptr);
    ~GaugeElementView() override;

    bool isSystem() const { return _isSystem; }
    void setIsSystem(bool on) { _isSystem = on; }
    bool isSelected() const { return _isSelected; }
    void setIsSelected(bool on) { _isSelected = on; }
    int type() const { return _type; }
    void setType(int type) { _type = type; }
    // The neighbours (not owned): `previous` directly below in the stack, `next` directly above.
    GaugeElementView *previous() const { return _previous; }
    void setPrevious(GaugeElementView *element) { _previous = element; }
    GaugeElementView *next() const { return _next; }
    void setNext(GaugeElementView *element) { _next = element; }
    const QString &title() const { return _title; }
    void setTitle(const QString &title) { _title = title; }
    void setScheme(std::uint64_t scheme) { _elementStore.setScheme(scheme); }
    void setSubScheme(std::uint64_t scheme) { _elementStore.setSubScheme(scheme); }
    std::uint64_t pendingBytes() const { return _elementStore.pendingBytes(); }
    std::uint64_t storedBytes() const { return _elementStore.storedBytes(); }
    std::uint64_t tallyBytes() const { return _elementStore.tallyBytes(); }
    // The embedded record, changed in place by its writers.
    GaugeElementStore *elementStore() { return &_elementStore; }
    const GaugeElementStore *elementStore() const { return &_elementStore; }
    int uiLocationID() const { return _uiLocationID; }
    void setUILocationID(int id) { _uiLocationID = id; }

    // The frame in the parent's y-up coordinates, and the bounds.
    CGRect frame() const;
    void setFrame(const CGRect &frame);
    CGRect getCGFrameRect() const;

    // Removes the tracking rectangle, if any; with `on` adds one over the bounds inset by 3 points
    // vertically. There is never more than one.
    void enableTracking(bool on);
    // The tracking rectangle's tag (0: none) and area in the element's y-up coordinates.
    int trackingTag() const { return _trackingTag; }
    CGRect trackingRect() const;
    // Whether the pointer is taken as inside the tracking rectangle.
    bool pointerInside() const { return _pointerInside; }

    // The pointer entered or left the tracking rectangle, at `mouseGlobal` on the screen.
    void mouseEntered(QPointF mouseGlobal);
    void mouseExited();
    // The pop-up's text as it would show now.
    QString hoverText() const;
    // The label's two texts: the title and the size.
    QString labelTitle() const;
    QString labelSize() const;

    // Drawing into `context`, a y-up context over the element's bounds.
    void drawRect(CGContext *context);
    void drawLabel(CGContext *context);
    void drawShading(CGContext *context, CGRect rect, std::uint64_t scheme, float radius, int rectType);
    void drawAsSysElement(CGRect rect, CGContext *context, std::uint64_t scheme, bool isParEle);
    void drawAsTopElement(CGRect rect, CGContext *context, std::uint64_t scheme, bool isParEle);
    void drawAsInnerElement(CGRect rect, CGContext *context, std::uint64_t scheme, bool isParEle);
    void drawAsBtmElement(CGRect rect, CGContext *context, std::uint64_t scheme, bool isParEle);
    void drawAsUnqElement(CGRect rect, CGContext *context, std::uint64_t scheme, bool isParEle);
    void drawSubElementRect(CGRect rect, CGContext *context);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    // What the shape and the label depend on; a paint with the same as the last one shows the
    // kept image of each again.
    struct ShapeKey {
        QSize size;
        bool system = false;
        bool below = false;
        bool above = false;
        std::uint64_t scheme = 0, subscheme = 0, stored = 0, total = 0;
        bool operator==(const ShapeKey &) const = default;
    };
    struct LabelKey {
        QSize size;
        QString title, sizeText;
        bool operator==(const LabelKey &) const = default;
    };
    // A layer kept between paints: its key and its image.
    template <class Key>
    struct KeptLayer {
        std::optional<Key> key;
        QImage image;
    };
    template <class Key, class Draw>
    const QImage &layer(KeptLayer<Key> &kept, Key key, Draw draw);
    // The shapes alone (the first three steps of drawRect).
    void drawShapes(CGContext *context);

    // The kind by the links alone (unique, bottom, top, inner).
    void drawByLinks(CGRect rect, CGContext *context, std::uint64_t scheme, bool isParEle);
    void trackPointer(QPointF local, QPointF global);
    bool hiddenOrInHiddenView() const;
    QString sizeTextOf(std::uint64_t bytes) const;

    bool _isSystem = false;
    bool _isSelected = false;
    int _type = 0;
    GaugeElementView *_next = nullptr;
    GaugeElementView *_previous = nullptr;
    QString _title;
    int _trackingTag = 0;
    bool _pointerInside = false;
    GaugeElementStore _elementStore;
    int _uiLocationID = -99;
    KeptLayer<ShapeKey> _shapeLayer;
    KeptLayer<LabelKey> _labelLayer;
};

} // namespace hvapp
