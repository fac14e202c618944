// Set-up panels built as their own module and loaded from a bundle by the device tests, as a
// device loads the panel of its destination.
#include "engine/destinations/TLDeviceUIProtocol.h"

#include <QImage>
#include <QObject>

namespace {

class TLTestPanel : public TLDeviceUIProtocol {
public:
    QImage deviceImage() const override { return QImage(4, 4, QImage::Format_ARGB32); }
    bool hasCustomImage() const override { return true; }
    QString name() const override { return QStringLiteral("Test panel"); }
    QString deviceDescription() const override { return QStringLiteral("A panel for tests"); }
    qint32 deviceRank() const override { return 7; }
    QObject *newDeviceController() override { return &_controller; }
    QObject *changeDeviceController() override { return &_controller; }
    QObject *reattachDeviceController() override { return &_controller; }

private:
    QObject _controller;
};

// A principal class whose making fails.
class TLTestFailingPanel : public TLTestPanel {
};

} // namespace

TL_DEVICE_UI_PLUGIN(TLTestPanel)

extern "C" __attribute__((visibility("default"))) quint32 TLTestFailingPanel_interfaceVersion()
{
    return TLDeviceUIInterfaceVersion;
}
extern "C" __attribute__((visibility("default"))) TLDeviceUIProtocol *TLTestFailingPanel_create()
{
    return nullptr;
}

// A principal class built against another version of the interface.
extern "C" __attribute__((visibility("default"))) quint32 TLTestOldPanel_interfaceVersion()
{
    return TLDeviceUIInterfaceVersion + 1;
}
extern "C" __attribute__((visibility("default"))) TLDeviceUIProtocol *TLTestOldPanel_create()
{
    return new TLTestPanel();
}
