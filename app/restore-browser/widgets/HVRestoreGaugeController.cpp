/*
 * Turns a volume's size and free space into the weights, captions and bottom text of a
 * three-segment gauge. resetForPath reads the volume through readVolumeSize and hands the numbers
 * to resetGaugeWithDriveCapacity, which stores them as the baseline and then calls setDeltaBytes.
 * Later calls of setDeltaBytes work from that baseline, so a reset has to come first for the
 * figures to mean anything. The volume reader is shared by the whole process and kept under a
 * lock, while the byte counts belong to one controller.
 */
#include "app/restore-browser/widgets/HVRestoreGaugeController.h"

#include "platform/core/PathAlgebra.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/MainBundle.h"
#include "uikit/HVStaticMethods.h"

#include <QFile>

#include <mutex>

#include <sys/statvfs.h>

namespace hvapp {

using platform::ui::MainBundle;

namespace {

std::mutex gaugeReaderLock;
HVRestoreGaugeController::VolumeSizeReader &gaugeVolumeReader()
{
    static HVRestoreGaugeController::VolumeSizeReader reader; // guarded by gaugeReaderLock
    return reader;
}

// Block counts are in units of f_frsize and are widened to 64 bits before the multiplication.
// f_bavail leaves out blocks reserved for privileged users, so setDeltaBytes later counts those as
// used.
bool statvfsVolumeSize(const QString &path, std::int64_t *capacity, std::int64_t *free)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *capacity = std::int64_t(info.f_blocks) * std::int64_t(info.f_frsize);
    *free = std::int64_t(info.f_bavail) * std::int64_t(info.f_frsize);
    return true;
}

} // namespace

// Passing an empty function brings the statvfs default back.
void HVRestoreGaugeController::setVolumeSizeReader(VolumeSizeReader reader)
{
    std::lock_guard guard(gaugeReaderLock);
    gaugeVolumeReader() = std::move(reader);
}

bool HVRestoreGaugeController::readVolumeSize(const QString &path, std::int64_t *capacity, std::int64_t *free)
{
    VolumeSizeReader reader;
    {
        // The reader is copied under the lock and called outside it, so a slow volume does not
        // hold the lock and a reader may itself call setVolumeSizeReader without a deadlock.
        std::lock_guard guard(gaugeReaderLock);
        reader = gaugeVolumeReader();
    }
    *capacity = 0;
    *free = 0;
    const bool read = reader ? reader(path, capacity, free) : statvfsVolumeSize(path, capacity, free);
    // A reader may have written one value before failing; the caller still gets zero for both.
    if (!read)
        *capacity = *free = 0;
    return read;
}

HVRestoreGaugeController::HVRestoreGaugeController(QObject *parent) : FRViewController(new HVGaugeView(), parent)
{
    HVGaugeView *gauge = gaugeView();
    auto *other = new HVProgressSegment();
    auto *delta = new HVProgressSegment();
    auto *free = new HVProgressSegment();
    free->hide();
    // The order of adding is the index order that otherSegment, deltaSegment and freeSegment rely
    // on.
    for (HVProgressSegment *segment : {other, delta, free}) {
        gauge->addSegment(segment);
        segment->setWeight(1.0f);
    }
    // These captions last until resetGaugeWithDriveCapacity puts in the localised ones.
    other->setLabel(QStringLiteral("Other"));
    delta->setLabel(QStringLiteral("Retrieved"));
    gauge->defineSeparatorAtIndex(1);
    gauge->defineSeparatorAtIndex(2);
    gauge->updateLayout();
}

HVRestoreGaugeController::~HVRestoreGaugeController() = default;

HVGaugeView *HVRestoreGaugeController::gaugeView() const
{
    return qobject_cast<HVGaugeView *>(view());
}

HVProgressSegment *HVRestoreGaugeController::segment(unsigned index) const
{
    HVGaugeView *gauge = gaugeView();
    return gauge ? qobject_cast<HVProgressSegment *>(gauge->segmentAtIndex(index)) : nullptr;
}

HVProgressSegment *HVRestoreGaugeController::otherSegment() const { return segment(0); }
HVProgressSegment *HVRestoreGaugeController::deltaSegment() const { return segment(1); }
HVProgressSegment *HVRestoreGaugeController::freeSegment() const { return segment(2); }

QString HVRestoreGaugeController::humanReadableBytes(std::uint64_t bytes)
{
    const QStringList parts = hvui::HVStaticMethods::humanReadableByteSize(bytes, false);
    return TLFormat::format(QStringLiteral("%@ %@"), parts.value(0), parts.value(1));
}

void HVRestoreGaugeController::setBottomLabel(std::uint64_t bytes)
{
    const QString free = TLFormat::format(MainBundle::localizedString(QStringLiteral("GENERIC_LABEL_FREE")),
                                          QStringLiteral(" "));
    if (HVGaugeView *gauge = gaugeView())
        gauge->setBottomLabel(humanReadableBytes(bytes) + free);
}

void HVRestoreGaugeController::setDeltaBytes(std::int64_t delta)
{
    _deltaBytes = delta;
    // With a capacity of 1000 and 400 free, used is 600. A delta of 100 gives other 600 and free
    // 300; a delta of -100 gives other 500 and free 500, since freed bytes come out of the
    // existing data. The delta counts from the baseline, not from the previous call.
    const std::int64_t used = _capacityBytes - _initialFreeBytes;
    // Below zero the planned retrieve does not fit: shown as no free space left.
    const std::int64_t free = std::max<std::int64_t>(0, _initialFreeBytes - delta);
    const std::int64_t other = delta >= 0 ? used : used + delta;
    if (HVProgressSegment *segment = freeSegment()) {
        segment->setRepresentedBytes(free);
        segment->setLabel(humanReadableBytes(std::uint64_t(free)));
    }
    if (HVProgressSegment *segment = otherSegment()) {
        segment->setRepresentedBytes(other);
        segment->setProcessedBytes(other);
    }
    if (HVProgressSegment *segment = deltaSegment()) {
        segment->setRepresentedBytes(delta);
        segment->setProcessedBytes(delta);
    }
    setBottomLabel(std::uint64_t(free));
}

void HVRestoreGaugeController::resetGaugeWithDriveCapacity(std::int64_t capacity, std::int64_t initialFree)
{
    _capacityBytes = capacity;
    _initialFreeBytes = initialFree;
    if (HVProgressSegment *segment = otherSegment())
        segment->setLabel(MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_OTHER")));
    if (HVProgressSegment *segment = deltaSegment())
        segment->setLabel(MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_RETRIEVED")));
    // Both byte counts must be stored by now, as setDeltaBytes reads them.
    setDeltaBytes(0);
    if (HVGaugeView *gauge = gaugeView())
        gauge->update();
}

void HVRestoreGaugeController::resetForPath(const QString &path)
{
    const QString where = path.isEmpty() ? QStringLiteral("/") : platform::path::stringByExpandingTildeInPath(path);
    std::int64_t capacity = 0;
    std::int64_t free = 0;
    readVolumeSize(where, &capacity, &free);
    resetGaugeWithDriveCapacity(capacity, free);
}

} // namespace hvapp
