/*
 * Defines the class-wide hooks, empty at start, and the wrappers that answer for them. Each
 * wrapper tests its hook first, because calling an empty std::function throws
 * std::bad_function_call.
 */
#include "app/views/ViewsHooks.h"

namespace hvapp {

std::function<GaugeView *(const GaugeView *)> ViewsHooks::partnerGauge;
std::function<std::vector<platform::ui::CGPoint>()> ViewsHooks::pictureCentres;
std::function<QStringList()> ViewsHooks::failedFiles;
std::function<void(const QStringList &)> ViewsHooks::showFailedFilesSheet;

GaugeView *ViewsHooks::partnerGaugeOf(const GaugeView *gauge)
{
    return partnerGauge ? partnerGauge(gauge) : nullptr;
}

std::vector<platform::ui::CGPoint> ViewsHooks::currentPictureCentres()
{
    return pictureCentres ? pictureCentres() : std::vector<platform::ui::CGPoint>();
}

QStringList ViewsHooks::currentFailedFiles()
{
    return failedFiles ? failedFiles() : QStringList();
}

bool ViewsHooks::runFailedFilesSheet(const QStringList &files)
{
    if (!showFailedFilesSheet)
        return false;
    // The result comes only after the hook returns, so a caller waits here.
    showFailedFilesSheet(files);
    return true;
}

} // namespace hvapp
