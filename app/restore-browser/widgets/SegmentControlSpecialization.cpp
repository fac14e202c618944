/*
 * Makes a six-column segment control and titles each column with a localised backup category,
 * looked up once at construction.
 */
#include "app/restore-browser/widgets/SegmentControlSpecialization.h"

#include "platform/ui/MainBundle.h"

namespace hvapp {

// The position in this table is the column number, so reordering the keys moves the categories;
// the length must match the six columns made in the constructor.
const char *const SegmentControlSpecialization::kCategoryTitleKeys[6] = {
    "BACKUP_CATEGORY_PICTURES", "BACKUP_CATEGORY_MUSIC",     "BACKUP_CATEGORY_MOVIES",
    "BACKUP_CATEGORY_OTHER",    "BACKUP_CATEGORY_DOCUMENTS", "BACKUP_CATEGORY_MAIL",
};

SegmentControlSpecialization::SegmentControlSpecialization(const QRect &frame, QWidget *parent)
    : SegmentControl(frame, 6, parent)
{
    for (unsigned column = 0; column < 6; ++column)
        setTitle(platform::ui::MainBundle::localizedString(QString::fromLatin1(kCategoryTitleKeys[column])), column);
}

SegmentControlSpecialization::~SegmentControlSpecialization() = default;

} // namespace hvapp
