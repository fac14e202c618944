/*
 * Picks the operation class for each request and hands uploads the file monitor, held in an atomic
 * pointer because setting it and making operations can happen on different threads.
 */
#include "daemon/backup/transfers/TLTransferOperationFactory.h"

#include "daemon/backup/transfers/TLMetadataChangedOperation.h"
#include "daemon/backup/transfers/TLTransferRequest.h"
#include "daemon/backup/transfers/TLUploadOperation.h"

#include <atomic>

namespace {

std::atomic<TLFileMonitor *> daemonFactoryFileMonitor{nullptr};

class TLDaemonTransferOperationFactory final : public TLTransferOperationFactory {
public:
    TLTransferOperationPtr makeOperation(const TLTransferRequest &request) override
    {
        // The pointer is read when the upload is made; a later setDaemonFileMonitor() affects only
        // uploads made afterwards.
        if (request.isUpload())
            return std::make_shared<TLUploadOperation>(request, daemonFactoryFileMonitor.load());
        return std::make_shared<TLMetadataChangedOperation>(request);
    }
};

} // namespace

TLTransferOperationFactory &TLTransferOperationFactory::daemonFactory()
{
    // Made on the first call; concurrent first calls still create just one.
    static TLTransferOperationFactory *factory = new TLDaemonTransferOperationFactory;
    return *factory;
}

void TLTransferOperationFactory::setDaemonFileMonitor(TLFileMonitor *monitor)
{
    daemonFactoryFileMonitor.store(monitor);
}
