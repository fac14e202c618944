#pragma once

#include "daemon/backup/restore/TLRestoreWriter.h"
#include "engine/model/base/TLErrorInfo.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <sys/types.h>

class TLBackupDBDirectoryIterator;
class TLBackupDBFSEnumerator;
class TLBackupFilter;
class TLBackupPlan;
class TLTableEnumerator;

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
        Folder = 3,               // a backed-up folder, recursively
        AllDeleted = 4,           // every deleted file of a plan
        LastVersionForUser = 5,   // as 0, into another user's account
        LastVersionsForUser = 6,  // as 1, into another user's account
        VersionForUser = 7,       // as 2, into another user's account
        FolderForUser = 8,        // as 3, into another user's account
    };
    // A plan-form folder or deleted-files restore takes this many items per turn, so that other
    // requests and the plan's transfers run between its slices. Every restore runs its files
    // side by side in batches of at most this many.
    static constexpr int kSliceItems = 50;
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
    // Who writes the restored files: the caller, its groups read from the user and group
    // databases once for the whole request (restore thread only).
    std::optional<TLRestoreWriter> writer;
    std::atomic<bool> aborted{false};
    // Folder and deleted-files restores: the selection filter (none: every file), the date whose
    // current versions are restored (invalid: the newest), the paths left out (a key ending in "/"
    // leaves out its whole subtree), the version to restore per file path, and the catalogue walk
    // that keeps the request's place between slices (plan form).
    std::shared_ptr<const TLBackupFilter> filter;
    QDateTime snapshotDate;
    QStringList dontRestore;
    QHash<QString, QString> otherVersionFiles;
    std::shared_ptr<TLBackupDBFSEnumerator> folderEnumerator;
    std::shared_ptr<TLTableEnumerator> deletedEnumerator;
    quint32 enumeratorOptions = 0;
    // The folder the walk is in and the names of its present files answered so far: a path in both
    // Files and DeletedFiles is restored once, from Files (its present row comes first).
    QString walkFolder;
    QSet<QString> walkFolderNames;

    bool isPlanForm() const { return !planId.isEmpty(); }
    bool isForUser() const { return type >= LastVersionForUser; }
    bool isFolder() const { return type == Folder || type == FolderForUser; }
    // The target folder the completion names: none for another user's account or deleted files.
    QString completionPath() const { return isForUser() || type == AllDeleted ? QString() : restorePath; }
    bool isHighPriority() const
    {
        if (isFolder() || type == AllDeleted)
            return false;
        return (type != LastVersions && type != LastVersionsForUser) || paths.size() <= kHighPriorityPathLimit;
    }
    // Whether a path is left out by dontRestore.
    bool isExcluded(const QString &path) const
    {
        for (const QString &key : dontRestore) {
            if (key.isEmpty())
                continue;
            if (key.endsWith(QLatin1Char('/')) ? path.startsWith(key) : path == key)
                return true;
        }
        return false;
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
    QStringList walkedMetadataPaths; // found by the walk, not yet handed out
    // When a search's destination walk took its first step: its results are held until the walk
    // ends or one notification period has passed since then.
    std::chrono::steady_clock::time_point walkStarted;
    // Listings through a registered destination: the folder's metadata-file and folder names
    // still to list, read once at the first batch and handed out 2000 at a time.
    bool folderRead = false;
    QStringList namesToList;
    QStringList directoriesToList;
    // Snapshots: per local calendar day found so far, the latest newest-version creation time.
    QList<QDateTime> dates;
    std::atomic<bool> aborted{false};

    bool isPlanForm() const { return !planId.isEmpty(); }
    bool hasMoreToWalk() const { return !foldersToWalk.isEmpty() || !walkedMetadataPaths.isEmpty(); }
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
