#pragma once

#include "engine/model/base/TLErrorInfo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <deque>
#include <memory>
#include <sys/types.h>

class TLBackupDBDirectoryIterator;
class TLBackupFilter;
class TLBackupPlan;

// One restore request as the service queues it: made by an enqueueing method on the command
// thread, then read and changed only by the restore thread, except the abort mark. It holds its
// plan (plan form) for as long as it waits, so a plan removed meanwhile is never reached through a
// dangling reference; the plan then only refuses further work.
struct TLRestoreRequest {
    // The request types the restore thread serves.
    enum Type : int {
        LastVersion = 0,          // newest version of one file
        LastVersions = 1,         // newest versions of several files
        Version = 2,              // one stored version of one file
        LastVersionForUser = 5,   // as 0, into another user's account
        LastVersionsForUser = 6,  // as 1, into another user's account
        VersionForUser = 7,       // as 2, into another user's account
    };
    // Several-file requests with more paths than this wait in the low-priority queue.
    static constexpr qsizetype kHighPriorityPathLimit = 500;

    uid_t callerUid = 0; // who asked: its own requests only are its to abort; hears the notifications
    gid_t callerGid = 0;
    QString id;
    int type = LastVersion;
    QStringList paths; // one path for the single-file types
    QString restorePath;
    QString planId;        // plan form
    std::shared_ptr<TLBackupPlan> plan;
    QString handle;        // bare-destination form
    QString versionId;
    QString metadataId;
    QString srcUser;
    QString user;
    uid_t userUid = 0;
    gid_t userGid = 0;
    QList<TLErrorInfo> failedFiles;
    std::atomic<bool> aborted{false};

    bool isPlanForm() const { return !planId.isEmpty(); }
    bool isForUser() const { return type >= LastVersionForUser; }
    bool isHighPriority() const
    {
        return (type != LastVersions && type != LastVersionsForUser) || paths.size() <= kHighPriorityPathLimit;
    }
};

using TLRestoreRequestPtr = std::shared_ptr<TLRestoreRequest>;

// A browse request: the stored versions of one file, the listing of one backed-up folder, a search
// by name or the days the backup changed (snapshots), from a plan or through a registered
// destination. Made by the command thread, then served by the
// directory-contents thread alone, except the abort mark. A plan listing keeps its catalogue
// iterator (and the plan that owns the catalogue) between its batches.
struct TLBrowseRequest {
    enum Kind { Versions, Listing, Search, Snapshots };

    uid_t callerUid = 0;
    QString id;
    Kind kind = Versions;
    QString path;
    QString planId; // plan form
    std::shared_ptr<TLBackupPlan> plan;
    QString handle; // bare-destination form
    std::shared_ptr<const TLBackupFilter> filter;
    std::shared_ptr<TLBackupDBDirectoryIterator> iterator; // plan listings
    // Searches and snapshots: the keyword, the plan's option bits (2 present files, 1 deleted
    // files), the last row reached in each catalogue table, and a destination walk's folders still
    // to visit.
    QString keyword;
    quint32 options = 0;
    quint64 filesCursor = 0;
    quint64 deletedFilesCursor = 0;
    QStringList foldersToWalk{QStringLiteral("/")};
    // Snapshots: per local calendar day found so far, the latest newest-version creation time.
    QList<QDateTime> dates;
    std::atomic<bool> aborted{false};

    bool isPlanForm() const { return !planId.isEmpty(); }
};

using TLBrowseRequestPtr = std::shared_ptr<TLBrowseRequest>;

// The turn-taking of a queue's requests: the position of the next one to serve.
namespace TLRestoreRotation {
// Removes the request (by identity) and brings a position past the end back to the front; the
// position is not moved back, so the request after the removed one waits one further turn.
template <class Request>
void remove(std::deque<std::shared_ptr<Request>> &queue, size_t &position, const std::shared_ptr<Request> &request)
{
    for (auto it = queue.begin(); it != queue.end(); ++it)
        if (*it == request) {
            queue.erase(it);
            break;
        }
    if (position >= queue.size())
        position = 0;
}
} // namespace TLRestoreRotation
