#pragma once

#include "platform/ui/CGContext.h"
#include "platform/ui/CGGeometry.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace hvapp {

// A narrow column beside a capacity gauge: tick marks at fixed capacity steps from the bottom
// edge up, and up to three small tabs (backed up, not yet backed up, the drive's capacity) with
// their values in gigabytes ("%3.1f", C locale). It draws only what its owner set; setters ask for
// no redraw. Kinds (fScaleType): 0 source only, 1 lower destination scale representing the
// source, 2 upper destination scale representing the excess capacity. Unflipped (y up). Main
// thread only.
class Scale : public QWidget {
    Q_OBJECT
public:
    explicit Scale(const platform::ui::CGRect &frame = platform::ui::CGRect(), QWidget *parent = nullptr);

    void setFSourceCapacity(float value) { fSourceCapacity = value; }
    void setFDestinationCapacity(float value) { fDestinationCapacity = value; }
    void setFBackedUpSpace(float value) { fBackedUpSpace = value; }
    void setFNotBackedUpSpace(float value) { fNotBackedUpSpace = value; }
    void setFDrawingScale(float value) { fDrawingScale = value; }
    void setFScaleType(int type) { fScaleType = type; }
    void setFDrawBackedupTab(bool on) { fDrawBackedupTab = on; }
    void setFDrawNotBackedupTab(bool on) { fDrawNotBackedupTab = on; }
    // An invalid colour is ignored and the former one stays.
    void setFTickColor(const QColor &colour);

    float step() const { return fStep; }
    float majorStep() const { return fMajorStep; }
    std::optional<QColor> tickColor() const { return fTickColor; }

    // What a drawing puts where, in the view's y-up coordinates: the ticks' values, and each tab
    // drawn (its box offset, adjusted offset, value text and scheme), in drawing order.
    struct Tab {
        float offset = 0;
        float adjustedOffset = 0;
        QString text;
        int scheme = 0;
    };
    // The tab text's measured width: the font's bounding width plus 5.
    float tabTextWidth(const QString &text) const;
    std::vector<int> tickValues() const;
    std::vector<Tab> tabs() const;

    QString description() const;

    void drawRect(platform::ui::CGContext *context);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void drawTab(platform::ui::CGContext *context, const Tab &tab);

    float fSourceCapacity = 0;
    float fDestinationCapacity = 0;
    float fBackedUpSpace = 0;
    float fNotBackedUpSpace = 0;
    float fMajorStep = 0;
    float fMinorStep = 0;
    float fStep = 25;
    float fDrawingScale = 0;
    std::optional<QColor> fTickColor;
    bool fDrawBackedupTab = false;
    bool fDrawNotBackedupTab = false;
    float fTicWidth = 5;
    int fScaleType = 0;
};

} // namespace hvapp
