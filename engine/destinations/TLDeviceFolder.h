#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <sys/stat.h>

class TLCopyCallbacks;
class TLDeviceFileManagement;

namespace platform::fs {
class FileRef;
}

// A local file that an upload opened itself: its absolute path (for logs, error records and
// destinations that read by path), a descriptor of it opened with O_NOFOLLOW (-1 when there is
// none), either for reading (a regular file: `readable`, and not read from yet) or with O_PATH,
// and its status when it was opened. A destination that copies through the descriptor copies
// the very file whose status the upload compares before and after, never one put at the path
// meanwhile. The descriptor stays the caller's; a copy may leave a readable one anywhere.
struct TLUploadSource {
    QString path;
    int fd = -1;
    bool readable = false;
    struct statx status {};
};

// One folder of a destination, found once for a run of calls on the items in it: an upload
// works in the folder of its file (its version list, its current and dated copies, its
// temporary copy), a restore reads a file's version list and stored copy through it, so that a destination which must find a path from its root on every call
// (a mounted volume opens its root and checks every component below it) does so once.
// TLDeviceFileManagement::folderAtPath() hands folders out.
//
// This class is also the form every destination has without one of its own: each call goes to
// the file manager's operation of the same name with the item's path (the folder's path joined
// with the name), and answers as that does. A destination that can hold its folder (a
// descriptor) derives from it.
//
// Names are single components; a name that is not a plain name (empty, ".", "..", with "/" or
// NUL) fails as a missing item does. Failures: the bool calls answer false, contentOfFile()
// nullopt, upload() raises TLException as TLDeviceFileManagement::upload() does.
//
// Lifetime: a folder is held only for a run of calls (one upload): a mounted volume's keeps a
// descriptor open, which keeps its volume from being unmounted. The file manager must outlive
// it. Not thread-safe: one thread uses a folder at a time.
class TLDeviceFolder {
public:
    enum class ItemType {
        Missing,    // nothing has the name
        File,       // a file or a symbolic link
        Folder,
        Unreadable, // something has the name, but its status could not be read
    };
    struct ItemStatus {
        ItemType type = ItemType::Missing;
        quint64 size = ~quint64(0); // the data size of a file; all ones when unknown
        // The whole second (since 1970) of a file's last modification; none when unknown.
        std::optional<qint64> modifiedSecond;
    };

    // The folder at path (relative to the plan folder), reached through fileManager by path.
    TLDeviceFolder(TLDeviceFileManagement &fileManager, const QString &path);
    virtual ~TLDeviceFolder();
    TLDeviceFolder(const TLDeviceFolder &) = delete;
    TLDeviceFolder &operator=(const TLDeviceFolder &) = delete;

    TLDeviceFileManagement &fileManager() const { return _fileManager; }
    // The folder's path relative to the plan folder, as it was looked up.
    const QString &path() const { return _path; }
    // The path of the item name in the folder.
    QString pathOf(const QString &name) const;

    // What has the name, without following a link.
    virtual ItemStatus itemStatus(const QString &name) const;
    // The folder of that name in this folder, found from this folder rather than from the plan
    // folder again (a mounted volume's: one step from its descriptor, never through a link);
    // nullptr when nothing has the name, it is no folder, or it cannot be reached. For a walk
    // that goes from a folder to the folders in it. This form asks the file manager for the
    // existing folder at the joined path.
    virtual std::unique_ptr<TLDeviceFolder> existingSubfolder(const QString &name) const;
    // The names of the folder's files and symbolic links (neither folders nor other kinds of
    // item), as file-system bytes each followed by a NUL, in `names` (what it held replaced,
    // its room kept): a listing for looking many names up at once, without a string made of
    // each. An empty listing when the folder cannot be listed.
    virtual void fileNamesInto(QByteArray &names) const;
    // The data of a regular file; a link or anything else answers nullopt.
    virtual std::optional<QByteArray> contentOfFile(const QString &name) const;
    // The same for a file of at most maxSize bytes; a larger one is not read. When there is no
    // data to answer, *found tells what has the name (a larger file is a File of its size). For
    // readers of many small files, which look at each item once: a mounted volume's folder opens
    // it and reads its status through the one descriptor.
    virtual std::optional<QByteArray> contentOfSmallFile(const QString &name, quint64 maxSize, ItemStatus *found) const;
    // As TLDeviceFileManagement::createFileUnsynced(): the whole file, replacing any previous
    // one in one step, without waiting for the disk.
    virtual bool createFileUnsynced(const QString &name, const QByteArray &content);
    // What createNewFileUnsynced() did.
    enum class NewFile {
        Created, // the file is there, whole, under the name
        Taken,   // nothing was written: the name is taken, or the folder cannot tell in one step
        Failed,  // nothing was written
    };
    // The whole file under a name nothing has, never replacing anything there. Where no single
    // step makes a file whole under a free name, the answer is Taken without writing (this
    // form's), so that the caller reads what is there and replaces it the usual way.
    virtual NewFile createNewFileUnsynced(const QString &name, const QByteArray &content);
    // Removes a file, a link or a folder with everything in it.
    virtual bool removeFile(const QString &name);
    // Renames within the folder, never replacing an item (true without touching anything when
    // the names are the same).
    virtual bool renameFile(const QString &name, const QString &newName);
    // Renames within the folder, replacing a file or link named newName in one step; a folder
    // is never replaced, nor renamed.
    virtual bool replaceFile(const QString &name, const QString &newName);
    // Copies the source into the folder under name, as TLDeviceFileManagement::upload() does.
    virtual void upload(const TLUploadSource &source, const QString &name, TLCopyCallbacks *delegate);
    // The same under a name nothing has, never replacing anything: true once the whole copy
    // took the name. False, with nothing left in the folder, when the name is taken or the copy
    // could not be made whole before it is named (no unnamed files there, or this form's, which
    // copies nothing): the caller then uploads the usual way.
    virtual bool uploadUnderFreeName(const TLUploadSource &source, const QString &name, TLCopyCallbacks *delegate);
    // Copies the file name of the folder as a new item localName in a local folder, as
    // TLDeviceFileManagement::downloadIntoFolder() does.
    virtual void downloadIntoFolder(const platform::fs::FileRef &localFolder, const QString &localFolderPath,
                                    const QString &localName, const QString &name, uid_t uid, gid_t gid,
                                    TLCopyCallbacks *delegate, bool mayReplaceFile);
    // The regular file name of the folder opened for reading, never through a link, and its
    // status, for a download that reads its size and copies that very file (downloadOpened()).
    // The descriptor is the caller's to close. -1 for a link, an item that is no regular file,
    // a missing or unreadable one, and in this form, which holds no descriptors: the caller then
    // reads the item's status and downloads it by name.
    virtual int openForDownload(const QString &name, struct statx *status) const;
    // Copies the file that openForDownload() opened (fd, with its status; name is its name in
    // the folder) as downloadIntoFolder() does; fd is left open at some position. This form
    // downloads the name.
    virtual void downloadOpened(int fd, const struct statx &status, const QString &name,
                                const platform::fs::FileRef &localFolder, const QString &localFolderPath,
                                const QString &localName, uid_t uid, gid_t gid, TLCopyCallbacks *delegate,
                                bool mayReplaceFile);

private:
    TLDeviceFileManagement &_fileManager;
    const QString _path;
};
