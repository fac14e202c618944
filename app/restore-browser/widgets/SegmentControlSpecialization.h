#pragma once

#include "app/views/controls/SegmentControl.h"

namespace hvapp {

// The retrieve screen's category control: six segments titled, in the file browser's category
// order, Pictures, Music, Movies, Other, Documents and Mail (localised). Main thread only.
class SegmentControlSpecialization : public SegmentControl {
    Q_OBJECT
public:
    explicit SegmentControlSpecialization(const QRect &frame, QWidget *parent = nullptr);
    ~SegmentControlSpecialization() override;

    static const char *const kCategoryTitleKeys[6];
};

} // namespace hvapp
