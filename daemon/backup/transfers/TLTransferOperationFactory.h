#pragma once

#include "daemon/backup/transfers/TLTransferOperation.h"

class TLFileMonitor;
struct TLTransferRequest;

// Where the transfer thread gets its operations: one factory makes the operation for each
// prepared request (an upload for Add and Replace, a metadata update for UpdateMetadata).
// Tests hand the manager a factory of scripted operations.
//
// Threads: makeOperation() is called on the transfer thread of each plan that uses the
// factory; an implementation shared by plans must allow that.
class TLTransferOperationFactory {
public:
    virtual ~TLTransferOperationFactory() = default;
    // A new operation for the request, never null.
    virtual TLTransferOperationPtr makeOperation(const TLTransferRequest &request) = 0;

    // The daemon's factory; never destroyed. Uploads are TLUploadOperations watched by the
    // daemon's file monitor (setDaemonFileMonitor()); metadata updates are
    // TLMetadataChangedOperations.
    static TLTransferOperationFactory &daemonFactory();
    // The file monitor the daemon factory's uploads use; null (the default) for none. Not owned:
    // the backup manager sets it when it makes its monitor and clears it before destroying it.
    static void setDaemonFileMonitor(TLFileMonitor *monitor);
};
