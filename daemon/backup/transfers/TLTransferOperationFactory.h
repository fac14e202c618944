#pragma once

#include "daemon/backup/transfers/TLTransferOperation.h"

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

    // The daemon's factory; never destroyed. The upload and the metadata update are not built
    // yet: for now every operation it makes fails without retry, with an error record saying so
    // (logged once per kind), so the file is left for a later build to transfer.
    static TLTransferOperationFactory &daemonFactory();
};
