#pragma once

// What the transfer tests share: an owner that answers the manager's reads with no work (for the
// state tests), and a recording owner over a real catalogue (for the work tests).

#include "daemon/backup/transfers/TLTransferManager.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"

#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace transfertest {

// Answers every read with nothing to do (no catalogue) and hears every report without a word.
class QuietOwner : public TLTransferManagerOwner {
public:
    void transferPaused() override {}
    void transferResumed() override {}
    TLBackupDBManager *transferCatalogue() override { return nullptr; }
    TLDirectoryMapping &transferDirectoryMapping() override { return TLDirectoryMapping::sharedInstance(); }
    TLTransferDestination transferDestination() override { return {}; }
    QByteArray transferKey() override { return {}; }
    QMap<QString, TLErrorInfo> queryFailedTransfers() override { return {}; }
    QString mapFilename(const QString &path, bool) override { return path; }
    void pendingFilesChanged() override {}
    void initialUploadWillBegin() override {}
    void initialUploadCompleted() override {}
    void transferBatchWillBegin() override {}
    void transferBatchCompleted() override {}
    void makePersistentBatch() override {}
    void transferring(const TLTransferInfo &) override {}
    void transferFileAtPath(const QString &, quint64, bool, bool, quint64) override {}
    void backupFailed() override {}
    void backupFailedNoRetry() override {}
    void addToSnapshots(const QDateTime &) override {}
    void backupSucceeded(const QStringList &) override {}
    void backupsFailed(const QList<TLErrorInfo> &, const QList<TLErrorInfo> &) override {}
};

} // namespace transfertest
