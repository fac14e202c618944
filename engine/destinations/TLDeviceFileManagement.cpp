/*
 * Supplies the behaviour a destination gets when it has no form of its own. A folder request
 * becomes one directory check or creation, and success yields a handle that refers back to this
 * manager, so the manager must outlive it. Owners are dropped, and a download into an open local
 * folder raises at once, before anything is copied.
 */
#include "engine/destinations/TLDeviceFileManagement.h"

#include "engine/destinations/TLDeviceFolder.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"

void TLDeviceFileManagement::downloadIntoFolder(const platform::fs::FileRef &localFolder, const QString &localFolderPath,
                                                const QString &name, const QString &path, uid_t uid, gid_t gid,
                                                TLCopyCallbacks *delegate, bool mayReplaceFile)
{
    Q_UNUSED(localFolder);
    Q_UNUSED(localFolderPath);
    Q_UNUSED(name);
    Q_UNUSED(uid);
    Q_UNUSED(gid);
    Q_UNUSED(delegate);
    Q_UNUSED(mayReplaceFile);
    TLException::raiseErrInfoReason(kTLCopyFailedException,
                                    TLErrorInfo::errorInfoWithPath(path, QStringLiteral("Unable to download file - unknown error")),
                                    QStringLiteral("This destination cannot download into a folder"));
}

std::unique_ptr<TLDeviceFolder> TLDeviceFileManagement::folderAtPath(const QString &path, TLFolderLookup lookup)
{
    // Only CreateMissing may change the destination; with Existing, an absent folder stays absent
    // and the answer is null.
    const bool there = lookup == TLFolderLookup::CreateMissing ? createRecursiveDirectoryAtPath(path) : existsDirectory(path);
    return there ? std::make_unique<TLDeviceFolder>(*this, path) : nullptr;
}

std::unique_ptr<TLDeviceFolder> TLDeviceFileManagement::folderAtPathWithOwners(const QString &path, const TLFolderOwners &owners)
{
    Q_UNUSED(owners);
    return folderAtPath(path, TLFolderLookup::CreateMissing);
}
