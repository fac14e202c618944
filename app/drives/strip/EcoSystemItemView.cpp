/*
 * Shows a drive picture in a label supplied by the containing screen; without a label the picture
 * is dropped.
 */
#include "app/drives/strip/EcoSystemItemView.h"

#include <QLabel>
#include <QPixmap>

namespace hvapp {

DriveImageView::DriveImageView(QWidget *parent) : QWidget(parent) {}

void DriveImageView::setImageOfImageView(const QImage &image)
{
    if (_imageView)
        _imageView->setPixmap(QPixmap::fromImage(image));
}

} // namespace hvapp
