/*
 * Recovers the settings interface from a plain QObject, answering null when it has none.
 */
#include "engine/destinations/TLDeviceSettingsProtocol.h"

#include <QObject>

TLDeviceSettingsProtocol::~TLDeviceSettingsProtocol() = default;

TLDeviceSettingsProtocol *settingsControllerOfObject(QObject *object)
{
    return dynamic_cast<TLDeviceSettingsProtocol *>(object);
}
