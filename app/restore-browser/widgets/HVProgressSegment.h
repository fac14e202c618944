#pragma once

#include "app/restore-browser/widgets/HVGaugeSegmentView.h"

#include "platform/ui/CGContext.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace hvapp {

using platform::ui::CGContext;

// A shaded segment of the retrieve-target gauge standing for a byte count: its weight is the
// count, and it draws its shape by its place in its group (corners rounded where the group ends)
// with the kit's two-tone gauge shading, then a two-line caption, the label and the size of the
// processed bytes. The caption is plain text. Main thread only.
class HVProgressSegment : public HVGaugeSegmentView {
    Q_OBJECT
public:
    explicit HVProgressSegment(const CGRect &frame = CGRect(), QWidget *parent = nullptr);
    ~HVProgressSegment() override;

    // A segment with an empty frame, the bytes and the caption; the caller owns it.
    static std::unique_ptr<HVProgressSegment> progressSegmentWithRepresentedBytes(std::int64_t bytes,
                                                                                 const QString &label);

    std::int64_t representedBytes() const { return _represendedBytes; }
    // Also the weight (as a float): the gauge lays out again at once.
    void setRepresentedBytes(std::int64_t bytes);
    std::int64_t processedBytes() const { return _processedBytes; }
    void setProcessedBytes(std::int64_t bytes) { _processedBytes = bytes; }
    QString label() const { return _label; }
    void setLabel(const QString &label) { _label = label; }
    int scheme() const { return _scheme; }
    void setScheme(int scheme) { _scheme = scheme; }
    int state() const { return _state; }
    void setState(int state) { _state = state; }
    int subElementScheme() const { return _subElementScheme; }
    void setSubElementScheme(int scheme) { _subElementScheme = scheme; }
    int subElementState() const { return _subElementState; }
    void setSubElementState(int state) { _subElementState = state; }

    // The context the segment draws into while it paints (null outside a paint).
    CGContext *getContext() const { return CGContext::current(); }
    // The segment's bounds.
    CGRect getCGFrameRect() const;
    // The caption's second line: the binary size text of |processedBytes|.
    QString sizeText() const;

    // Drawing into a y-up context over the bounds.
    void drawRect(CGContext *context);
    void drawAsTopInRect(const CGRect &rect, CGContext *context, bool asOuter);
    void drawAsInnerInRect(const CGRect &rect, CGContext *context, bool asOuter);
    void drawAsBottomInRect(const CGRect &rect, CGContext *context, bool asOuter);
    void drawAsTopAndBottomInRect(const CGRect &rect, CGContext *context, bool asOuter);
    // Only schemes 1, 2 and 16 are filled: light gradient in the upper half, dark in the lower.
    void drawShading(CGContext *context, const CGRect &rect, int scheme, int state, float radius, int rectType);
    void drawSubElementRect(const CGRect &rect, CGContext *context);
    void drawLabel(CGContext *context);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void drawShape(const CGRect &rect, CGContext *context, bool asOuter, float oval, int corners, bool divider);

    std::int64_t _represendedBytes = 0;
    std::int64_t _processedBytes = 0;
    QString _label;
    int _state = 51;
    int _subElementScheme = 16;
    int _subElementState = 51;
    int _scheme = 1;
};

} // namespace hvapp
