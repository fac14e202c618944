#include "plugins/setup/common/TLPanelPrincipal.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>

TLPanelPrincipal::TLPanelPrincipal(const TLPanelBundle &bundle, QString nameKey, QString descriptionKey, qint32 rank)
    : _bundle(bundle), _nameKey(std::move(nameKey)), _descriptionKey(std::move(descriptionKey)), _rank(rank)
{
}

TLPanelPrincipal::~TLPanelPrincipal() = default;

QImage TLPanelPrincipal::deviceImage() const
{
    // Icons are drawn through the GUI application; a process without one (a tool, a test on a
    // core application) gets no picture rather than an abort.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QImage();
    if (_image.isNull())
        _image = makeImage();
    return _image;
}

QImage TLPanelPrincipal::pictureOfIcon(const QIcon &icon)
{
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    icon.paint(&painter, image.rect());
    return image;
}

QObject *TLPanelPrincipal::controller(Role role)
{
    std::unique_ptr<TLPanelController> &slot = _controllers[static_cast<int>(role)];
    if (!slot)
        slot = makeController(role);
    return slot.get();
}
