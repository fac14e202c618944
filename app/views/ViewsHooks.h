#pragma once

#include "platform/ui/CGGeometry.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace hvapp {

class GaugeView;

// What the views need of the rooms above them, which use them: class-wide functions their owners
// set once, on the main thread, before the views need them. An unset hook answers "none" and the
// view does what it does for none. Main thread only.
struct ViewsHooks {
    // The gauge on the other side of the drive strip from `gauge` (the drive strip's owner sets
    // it); none: null.
    static std::function<GaugeView *(const GaugeView *gauge)> partnerGauge;
    // The drive strip's picture centres in window coordinates, y up, in strip order; none: empty.
    static std::function<std::vector<platform::ui::CGPoint>()> pictureCentres;
    // The files that failed to retrieve, from the retrieve flow; none: empty.
    static std::function<QStringList()> failedFiles;
    // Shows the failed-files sheet with `files`, window-modal on the main window, and returns
    // when the sheet is closed; none: nothing is shown.
    static std::function<void(const QStringList &files)> showFailedFilesSheet;

    // The hooks' answers, "none" when unset.
    static GaugeView *partnerGaugeOf(const GaugeView *gauge);
    static std::vector<platform::ui::CGPoint> currentPictureCentres();
    static QStringList currentFailedFiles();
    // Whether a sheet was there to show the files.
    static bool runFailedFilesSheet(const QStringList &files);
};

} // namespace hvapp
