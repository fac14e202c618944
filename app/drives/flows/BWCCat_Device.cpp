#include "app/drives/flows/BWCCat_Device.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "platform/core/Logger.h"

namespace hvapp {

int BWCCat_Device::targetEncryptionStatus()
{
    const DriveRecordPtr target = EcoSystemController::targetVolume();
    if (!target || target->string(RecordKey::serial()).isEmpty())
        return -1;
    return Util::encryptionStatusWithClient(driveClient(), target->string(RecordKey::serial()));
}

void BWCCat_Device::reportSecurityState() const { KLOG_INFO(Util::interpretSecurityState(_fSecurityState)); }

KVInfoController *BWCCat_Device::driveClient() { return KVInfoController::shared(); }

} // namespace hvapp
