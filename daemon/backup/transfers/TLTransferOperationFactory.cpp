#include "daemon/backup/transfers/TLTransferOperationFactory.h"

#include "daemon/backup/transfers/TLTransferRequest.h"
#include "daemon/backup/transfers/TLUploadOperation.h"
#include "platform/core/Logger.h"

#include <atomic>

namespace {

std::atomic<TLFileMonitor *> daemonFactoryFileMonitor{nullptr};

// Stands in for the kinds of operation this build cannot make: fails without retry.
class TLUnavailableTransferOperation final : public TLTransferOperation {
public:
    explicit TLUnavailableTransferOperation(const TLTransferRequest &request)
        : TLTransferOperation(request)
    {
    }

protected:
    TLTransferOperationState perform() override
    {
        static std::atomic<bool> uploadLogged{false};
        static std::atomic<bool> metadataLogged{false};
        const QString what = isUpload() ? QStringLiteral("upload") : QStringLiteral("metadata update");
        const QString message = QStringLiteral("This build cannot make the %1 of \"%2\" yet").arg(what, path());
        if (!(isUpload() ? uploadLogged : metadataLogged).exchange(true))
            KLOG_WARN(message + QStringLiteral(" (said once per kind)"));
        setErrorInfo(TLErrorInfo::errorInfoWithPath(path(), message));
        return TLTransferStateFailedNoRetry;
    }
};

class TLDaemonTransferOperationFactory final : public TLTransferOperationFactory {
public:
    TLTransferOperationPtr makeOperation(const TLTransferRequest &request) override
    {
        if (request.isUpload())
            return std::make_shared<TLUploadOperation>(request, daemonFactoryFileMonitor.load());
        return std::make_shared<TLUnavailableTransferOperation>(request);
    }
};

} // namespace

TLTransferOperationFactory &TLTransferOperationFactory::daemonFactory()
{
    static TLTransferOperationFactory *factory = new TLDaemonTransferOperationFactory;
    return *factory;
}

void TLTransferOperationFactory::setDaemonFileMonitor(TLFileMonitor *monitor)
{
    daemonFactoryFileMonitor.store(monitor);
}
