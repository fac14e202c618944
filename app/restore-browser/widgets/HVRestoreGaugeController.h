#pragma once

#include "app/restore-browser/widgets/HVGaugeView.h"
#include "app/restore-browser/widgets/HVProgressSegment.h"
#include "logkit/FRViewController.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace hvapp {

// The gauge of the volume that receives retrieved files: other data (segment 0), what the planned
// retrieve adds (segment 1) and the free space (segment 2, hidden from creation), each a group of
// its own, with the free space spelled out under the bar. Sizes are bytes; texts use binary units.
// The controller owns its gauge view until the view is placed in a window. Main thread only.
class HVRestoreGaugeController : public ferrow::FRViewController {
    Q_OBJECT
public:
    // What the file system says of the volume holding a path: its size and its free space, false
    // when it cannot be read. The default reads statvfs(2); tests put in a volume of their own.
    using VolumeSizeReader = std::function<bool(const QString &path, std::int64_t *capacity, std::int64_t *free)>;
    static void setVolumeSizeReader(VolumeSizeReader reader);
    static bool readVolumeSize(const QString &path, std::int64_t *capacity, std::int64_t *free);

    explicit HVRestoreGaugeController(QObject *parent = nullptr);
    ~HVRestoreGaugeController() override;

    HVGaugeView *gaugeView() const;
    HVProgressSegment *otherSegment() const;
    HVProgressSegment *deltaSegment() const;
    HVProgressSegment *freeSegment() const;

    // The kit's binary size text: number, one blank, unit.
    static QString humanReadableBytes(std::uint64_t bytes);
    // The size of `bytes` then the localised "GENERIC_LABEL_FREE" format.
    void setBottomLabel(std::uint64_t bytes);
    // Recomputes the three segments for a change of used space `delta` (negative: the retrieve
    // frees space). A planned retrieve larger than the free space shows zero free and gives the
    // free segment weight 0. No redisplay is asked for.
    void setDeltaBytes(std::int64_t delta);
    void resetGaugeWithDriveCapacity(std::int64_t capacity, std::int64_t initialFree);
    // The volume of `path` (null or empty: "/", a leading tilde expanded); unreadable: zeros.
    void resetForPath(const QString &path);

    std::int64_t capacityBytes() const { return _capacityBytes; }
    std::int64_t initialFreeBytes() const { return _initialFreeBytes; }
    std::int64_t deltaBytes() const { return _deltaBytes; }

private:
    HVProgressSegment *segment(unsigned index) const;

    std::int64_t _capacityBytes = 0;
    std::int64_t _initialFreeBytes = 0;
    std::int64_t _deltaBytes = 0;
};

} // namespace hvapp
