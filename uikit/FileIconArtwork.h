#pragma once

#include <QImage>

namespace hvui {

// The kit's own file icons, drawn when no icon theme answers: a plain page with a folded corner
// ("FSIconImage-Default") and the arrow laid over a link's icon ("FSIconImage-LinkArrow"), each
// of size × size pixels (at least 1), transparent around the drawing. Main thread or any thread:
// they only paint into images.
QImage defaultFileIconImage(int size);
QImage linkArrowIconImage(int size);

// `icon` with the link arrow composited over it, at size × size.
QImage iconWithLinkArrow(const QImage &icon, int size);

} // namespace hvui
