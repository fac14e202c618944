#pragma once

#include "app/restore-browser/items/HVRestoreResult.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace hvapp {

// The start of the hidden name a retrieved file is written under before it replaces an existing
// one, where the file system cannot make it without a name; a random part follows, so a user's
// own file of this name is never touched.
inline constexpr char kTmpFilenameForCopy[] = ".com.hvn.tmp";

// One file or folder of a mounted tree, shown as one row of the retrieve browser's outline. Its
// children are read from disk the first time they are asked for and kept until
// prepareToReloadChildren(); each child is owned by its parent, which it points back to without
// owning it. The selection state is 1 on, 0 off, -1 mixed. Items are not thread-safe: a worker
// thread works on its own deep copy (mutableCopy()), made before it starts.
class HVFileSystemItem {
public:
    using Children = std::vector<std::unique_ptr<HVFileSystemItem>>;
    // Answers whether the walk goes on.
    using TraverseVisitor = std::function<bool(HVFileSystemItem &item)>;

    // A root: relativePath is the absolute path of the tree's root folder; the attributes and the
    // creation date (where the file system keeps one) are those of the path itself, links not
    // followed.
    explicit HVFileSystemItem(const QString &rootPath);
    // A child named name in parent's folder; its kind from lstat of its full path.
    HVFileSystemItem(const QString &name, HVFileSystemItem *parent);
    // The same with the entry's type as the folder listing gave it (a DT_ value, dirent.h): a
    // known type needs no attribute read; DT_UNKNOWN reads them.
    HVFileSystemItem(const QString &name, HVFileSystemItem *parent, unsigned char entryType);

    // The entries of the folder at path in the directory's own order, each with its type as the
    // listing gives it (DT_UNKNOWN where the file system tells none); "." and ".." left out. An
    // unreadable folder gives none.
    struct FolderEntry {
        QString name;
        unsigned char type;
    };
    static std::vector<FolderEntry> folderEntries(const QString &path);
    virtual ~HVFileSystemItem();
    HVFileSystemItem(const HVFileSystemItem &) = delete;
    HVFileSystemItem &operator=(const HVFileSystemItem &) = delete;

    // The class-wide name filter, shared by every item class; guarded, since the retrieve and the
    // filter threads read it while the main thread may set it.
    static QString filter();
    static void setFilter(const QString &filter);

    // The hiding rule: a name beginning with ".Tolvane"; a file or version whose name in upper
    // case does not contain the filter in upper case. Folders are never hidden by the filter.
    virtual bool hidesItem(const HVFileSystemItem &item) const;

    const QString &relativePath() const { return _relativePath; }
    HVFileSystemItem *parent() const { return _parent; }
    virtual QString fullPath() const;
    virtual QString fullPathRelativeToRoot() const;
    // The path below the root as stored on disk (what fullPath() adds to the root's path).
    QString storedPathRelativeToRoot() const;
    // The name the item had at its source: its entry name unless a subclass knows another.
    virtual QString ownName() const { return _relativePath; }
    // The row's text: the relative path unless a subclass sets another.
    virtual QString description() const { return _relativePath; }
    virtual bool isVersion() const;
    // The row's icon at size × size, main thread only: the icon theme's folder icon, or for a
    // file the theme's icon of its type as its name gives it (the file itself is never read);
    // else the style's folder icon or the kit's page. A link gets the kit's arrow over it.
    QImage iconImageOfSize(int size) const;
    bool isLink() const { return _isLink; }
    bool isFolder() const { return _isFolder; }
    const std::optional<QDateTime> &creationDate() const { return _creationDate; }
    std::int8_t state() const { return _state; }
    void setState(std::int8_t state) { _state = state; }
    const QString &errMessage() const { return _errMessage; }
    void setErrMessage(const QString &message) { _errMessage = message; }

    const HVFileSystemItem &root() const;
    // Loads the children on first use.
    const Children &children();
    bool didLoadChildren() const { return _children.has_value(); }
    void prepareToReloadChildren() { _children.reset(); }
    virtual int numberOfChildren();
    HVFileSystemItem *childAtIndex(int index);
    virtual bool isLeaf();

    // The user's click on the row's check box (value 1 or 0); ancestors follow.
    virtual void updateState(std::int8_t value);
    // Mixed when the loaded children disagree (or one is mixed), else theirs; a leaf or an item
    // without loaded children keeps its state.
    void updateStateBasedOnSubitems();
    // Takes the parent's state unless the parent is mixed; a root keeps its own.
    virtual void updateStateBasedOnParent();
    // Sorts loaded children by ascending creation date (stable; items without one compare equal).
    void arrangeChildrenByDate();

    // Breadth-first over the selected part of the trees: every visited item is given to visitor,
    // parents before children; the children of an item that is on or mixed are visited after they
    // took its state, those of an item that is off never. A visitor answering false stops the walk.
    static void traverse(const std::vector<HVFileSystemItem *> &items, const TraverseVisitor &visitor);

    // Removes every folder that holds no file, at any depth; answers whether this item holds one.
    // Once *stop is set the remaining items answer no and are removed from this tree, which its
    // owner then discards or reloads.
    bool recursiveRemoveFoldersWithoutFilesUntilShouldTerminate(const std::atomic<bool> *stop);

    // A deep copy of the loaded part of the tree: loaded children are copied, unloaded stay
    // unloaded; the copy has no parent. The error message is not copied.
    std::unique_ptr<HVFileSystemItem> mutableCopy() const;

    // Retrieves this one item (not its children) below destination, at destination joined with
    // fullPathRelativeToRoot() (a version at its file's place, under the file's name). An item
    // that is off, or a file with version rows, gives action none and success. A folder is made
    // one level if missing. A file is copied whole or not at all, with its bytes, mode, times and
    // extended attributes, owned by the process's user: with nothing at the target it never
    // replaces (a file appearing meanwhile fails); an existing file is replaced only when
    // handler (if any) agrees, a skip counting as success; a folder there fails. The source is
    // opened below the tree's root and the target below destination one component at a time,
    // links never followed. With doIt false nothing on disk changes.
    HVRestoreResult restoreIf(bool doIt, const QString &destination, HVFileSystemItemRestoreHandler *handler);

protected:
    struct CopyTag {};
    HVFileSystemItem(CopyTag, const HVFileSystemItem &source);

    // A new item of the receiver's class, a copy of this one's own fields (no children).
    virtual std::unique_ptr<HVFileSystemItem> shallowCopy() const;
    // Reads the folder's entries into children (called once a load).
    virtual void loadChildren(Children &children);
    Children &loadedChildren();
    bool hasChildrenArray() const { return _children.has_value(); }
    // Reads the kind again from fullPath() once a subclass's own paths apply.
    void rereadAttributes();
    void setParent(HVFileSystemItem *parent) { _parent = parent; }

private:
    HVRestoreResult restoreFolderIf(bool doIt, const QString &destination, const QString &target);
    HVRestoreResult restoreFileIf(bool doIt, const QString &destination, const QString &target,
                                  HVFileSystemItemRestoreHandler *handler);
    void readAttributes(bool withCreationDate);
    bool holdsFileUntil(const std::atomic<bool> *stop);

    QString _relativePath;
    HVFileSystemItem *_parent = nullptr;
    std::optional<Children> _children;
    std::int8_t _state = 0;
    bool _isLink = false;
    bool _isFolder = false;
    std::optional<QDateTime> _creationDate;
    QString _errMessage;
};

// While alive on a thread, the retrieves on that thread keep the destination and root folders
// they opened for the next items, instead of opening them again for each file: one retrieve
// run's scope. The folders stay the ones first opened, even if their paths change meanwhile.
class HVRestoreFolderCache {
public:
    HVRestoreFolderCache();
    ~HVRestoreFolderCache();
    HVRestoreFolderCache(const HVRestoreFolderCache &) = delete;
    HVRestoreFolderCache &operator=(const HVRestoreFolderCache &) = delete;

private:
    void *_previous;
};

} // namespace hvapp
