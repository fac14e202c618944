#include "platform/secrets/SecretStore.h"

#include "platform/fs/AtomicWrite.h"
#include "platform/fs/Descriptor.h"
#include "platform/fs/FileStatus.h"
#include "platform/fs/RenameNoReplace.h"
#include "platform/secrets/SecretStoreCodec.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::secrets {

namespace {

constexpr int kKeyLength = SecretStoreCodec::kKeyLength;

using platform::fs::Descriptor;

StoreStatus fromErrno(int error)
{
    return error == 0 ? status::ioError : platform::fs::statusFromErrno(error);
}

// Key material that is wiped however the operation ends.
struct Key {
    ~Key() { wipeBytes(bytes); }
    QByteArray bytes;
};

// The items read from the store, wiped when the operation ends.
struct Items {
    ~Items() { wipeItems(list); }
    SecretItemList list;
};

// The store's folder, opened without following a link in its last component; every file of
// the store is reached relative to it, so a link planted in the folder's place is never
// followed.
StoreStatus openFolder(const QString &folder, bool create, Descriptor *out)
{
    const QByteArray path = QFile::encodeName(folder);
    if (create) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent))
            return fromErrno(errno);
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return fromErrno(errno);
    }
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return status::noSuchStore;
        if (errno == ELOOP || errno == ENOTDIR)
            return status::insecureStore;
        return fromErrno(errno);
    }
    out->reset(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fromErrno(errno);
    if (st.st_uid != ::geteuid())
        return status::insecureStore;
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
        return status::insecureStore;
    return status::ok;
}

StoreStatus lockFolder(int dirFd, const QByteArray &lockName, bool exclusive, Descriptor *out)
{
    const int fd = ::openat(dirFd, lockName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == ELOOP ? status::insecureStore : fromErrno(errno);
    out->reset(fd);
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR)
            return fromErrno(errno);
    }
    return status::ok;
}

// Reads a whole regular file of at most maxLength bytes. noSuchStore when it is missing,
// insecureStore when it is a symbolic link (never followed, and never taken for a damaged file
// that add() would move aside), damagedStore when it is not a regular file or too long.
StoreStatus readFile(int dirFd, const QByteArray &name, qint64 maxLength, bool ownerOnly, QByteArray *out)
{
    Descriptor fd(::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return status::noSuchStore;
        return errno == ELOOP ? status::insecureStore : fromErrno(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return status::damagedStore;
    if (ownerOnly && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
        return status::insecureStore;
    if (st.st_size > maxLength)
        return status::damagedStore;
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            wipeBytes(bytes);
            return fromErrno(error);
        }
        if (n == 0)
            break; // shrank while reading: take what is there; the format check decides
        done += n;
    }
    bytes.truncate(done);
    *out = bytes;
    return status::ok;
}

StoreStatus syncFolder(int dirFd)
{
    return ::fsync(dirFd) == 0 ? status::ok : fromErrno(errno);
}

// Moves `from` to `to` in the folder unless `to` exists (EEXIST then).
int renameNoReplace(int dirFd, const QByteArray &from, const QByteArray &to)
{
    return platform::fs::renameNoReplace(dirFd, from.constData(), dirFd, to.constData());
}

// Writes bytes under `name` atomically: a new file with a random name, written, flushed and
// renamed into place. With noReplace an existing `name` is kept and EEXIST answered.
StoreStatus writeAtomically(int dirFd, const QByteArray &name, const QByteArray &bytes, bool noReplace)
{
    using platform::fs::AtomicPlacement;
    const int error = platform::fs::writeAtomically(dirFd, name, bytes, 0600,
                                                    noReplace ? AtomicPlacement::KeepExisting : AtomicPlacement::Replace);
    return error != 0 ? fromErrno(error) : syncFolder(dirFd);
}

// Renames `name` to "<name>.unreadable-<UTC time stamp>", adding "-2", "-3", ... when that name
// is taken, so an earlier moved-aside file is never replaced.
StoreStatus moveAside(int dirFd, const QByteArray &name, const QByteArray &stamp, QByteArray *newName)
{
    for (int n = 1; n <= 100; ++n) {
        QByteArray candidate = name + ".unreadable-" + stamp;
        if (n > 1)
            candidate += '-' + QByteArray::number(n);
        const int error = renameNoReplace(dirFd, name, candidate);
        if (error == 0) {
            *newName = candidate;
            return syncFolder(dirFd);
        }
        if (error != EEXIST)
            return fromErrno(error);
    }
    return status::ioError;
}

QByteArray newKey()
{
    QByteArray key(kKeyLength, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeyLength) != 1)
        return {};
    return key;
}

bool sameItem(const SecretItem &item, const QString &service, const QString &account)
{
    return item.service == service && item.account == account;
}

// What one operation works on: the open folder, its lock, and the names inside it.
struct Session {
    explicit Session(const QString &storePath)
        : folder(QFileInfo(storePath).absolutePath()),
          storeName(QFile::encodeName(QFileInfo(storePath).fileName())),
          keyName(storeName + ".key"),
          lockName(storeName + ".lock")
    {
    }
    QString folder;
    QByteArray storeName;
    QByteArray keyName;
    QByteArray lockName;
    Descriptor dir;
    Descriptor lock;

    StoreStatus open(bool create, bool exclusive)
    {
        const StoreStatus s = openFolder(folder, create, &dir);
        return s != status::ok ? s : lockFolder(dir.get(), lockName, exclusive, &lock);
    }
    StoreStatus readKey(QByteArray *key)
    {
        const StoreStatus s = readFile(dir.get(), keyName, kKeyLength + 1, true, key);
        if (s == status::ok && key->size() != kKeyLength) {
            wipeBytes(*key);
            key->clear();
            return status::damagedStore;
        }
        return s;
    }
    StoreStatus readStore(QByteArray *file)
    {
        return readFile(dir.get(), storeName, SecretStoreCodec::kMaxFileLength, false, file);
    }
    // Reads key and store and opens the store. ok with the items; noSuchStore when there is no
    // store file; authFailed or damagedStore when it cannot be read with the key (with
    // *keyStatus telling whether the key itself is missing or malformed); another failure as is.
    StoreStatus load(SecretItemList *items, StoreStatus *keyStatus, QByteArray *key)
    {
        *keyStatus = readKey(key);
        if (*keyStatus != status::ok && *keyStatus != status::noSuchStore && *keyStatus != status::damagedStore)
            return *keyStatus;
        QByteArray file;
        const StoreStatus s = readStore(&file);
        if (s != status::ok)
            return s;
        if (*keyStatus == status::noSuchStore)
            return status::authFailed; // the key that sealed it is gone
        if (*keyStatus == status::damagedStore)
            return status::damagedStore;
        return SecretStoreCodec::open(file, *key, items);
    }
    // Seals the items under the key and rewrites the store with them.
    StoreStatus save(const SecretItemList &items, const QByteArray &key)
    {
        QByteArray sealed;
        const StoreStatus s = SecretStoreCodec::seal(items, key, &sealed);
        return s != status::ok ? s : writeAtomically(dir.get(), storeName, sealed, false);
    }
};

bool isUnreadable(StoreStatus s)
{
    return s == status::authFailed || s == status::damagedStore;
}

SecretStore::Result failed(StoreStatus s, SecretStore::Stage stage)
{
    SecretStore::Result r;
    r.status = s;
    r.stage = stage;
    return r;
}

// A store that could not be loaded; one its key does not open is reported as unreadable.
SecretStore::Result loadFailed(StoreStatus s)
{
    SecretStore::Result r = failed(s, SecretStore::Stage::Open);
    if (isUnreadable(s))
        r.unreadableStatus = s;
    return r;
}

} // namespace

SecretStore::SecretStore(const QString &storePath)
    : _storePath(storePath)
{
}

SecretStore::Result SecretStore::add(const SecretItem &item, WriteMode mode)
{
    if (item.service.isEmpty())
        return failed(status::paramError, Stage::Item);
    Session session(_storePath);
    if (StoreStatus s = session.open(true, true); s != status::ok)
        return failed(s, Stage::Create);

    Items items;
    Key key;
    StoreStatus keyStatus = status::ok;
    const StoreStatus loaded = session.load(&items.list, &keyStatus, &key.bytes);
    if (loaded != status::ok && loaded != status::noSuchStore && !isUnreadable(loaded))
        return failed(loaded, Stage::Open);

    // Failures from here on keep what the result already says about an unreadable store.
    Result result;
    const auto fail = [&result](StoreStatus s, Stage stage) {
        result.status = s;
        result.stage = stage;
        return result;
    };
    bool storeExists = loaded != status::noSuchStore;
    const QByteArray stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
    if (isUnreadable(loaded)) {
        result.unreadableStatus = loaded;
        QByteArray movedStore;
        if (StoreStatus s = moveAside(session.dir.get(), session.storeName, stamp, &movedStore); s != status::ok) {
            result.moveAsideFailed = true;
            return fail(s, Stage::Open);
        }
        result.movedAsidePath = session.folder + u'/' + QFile::decodeName(movedStore);
        storeExists = false;
        wipeItems(items.list);
    }
    if (keyStatus == status::damagedStore) {
        // A malformed key is kept beside the store it may belong to, never deleted.
        QByteArray movedKey;
        if (StoreStatus s = moveAside(session.dir.get(), session.keyName, stamp, &movedKey); s != status::ok) {
            result.moveAsideFailed = true;
            return fail(s, Stage::Open);
        }
        keyStatus = status::noSuchStore;
    }
    if (keyStatus == status::noSuchStore) {
        key.bytes = newKey();
        if (key.bytes.isEmpty())
            return failed(status::ioError, Stage::Create);
        if (StoreStatus s = writeAtomically(session.dir.get(), session.keyName, key.bytes, true); s != status::ok)
            return fail(s, Stage::Create);
    }

    auto existing = std::find_if(items.list.begin(), items.list.end(),
                                 [&](const SecretItem &i) { return sameItem(i, item.service, item.account); });
    if (existing != items.list.end()) {
        if (mode == WriteMode::AddNew)
            return fail(status::duplicateItem, Stage::Item);
        wipeBytes(existing->secret);
        existing->label = item.label;
        existing->secret = item.secret;
    } else {
        items.list.push_back(item);
    }

    if (StoreStatus s = session.save(items.list, key.bytes); s != status::ok)
        return fail(s, storeExists ? Stage::Write : Stage::Create);
    return result;
}

SecretStore::Result SecretStore::find(const QString &service, const QString &account, QByteArray *secret) const
{
    if (!secret)
        return failed(status::paramError, Stage::Item);
    Session session(_storePath);
    if (StoreStatus s = session.open(false, false); s != status::ok)
        return failed(s, Stage::Open);
    Items items;
    Key key;
    StoreStatus keyStatus = status::ok;
    const StoreStatus loaded = session.load(&items.list, &keyStatus, &key.bytes);
    if (loaded != status::ok)
        return loadFailed(loaded);
    for (const SecretItem &item : items.list) {
        if (sameItem(item, service, account)) {
            *secret = QByteArray(item.secret.constData(), item.secret.size()); // a copy of its own
            return {};
        }
    }
    return failed(status::itemNotFound, Stage::Item);
}

SecretStore::Result SecretStore::remove(const QString &service, const QString &account, int *removed)
{
    if (removed)
        *removed = 0;
    Session session(_storePath);
    StoreStatus s = session.open(false, true);
    if (s == status::noSuchStore)
        return {};
    if (s != status::ok)
        return failed(s, Stage::Open);
    Items items;
    Key key;
    StoreStatus keyStatus = status::ok;
    const StoreStatus loaded = session.load(&items.list, &keyStatus, &key.bytes);
    if (loaded == status::noSuchStore)
        return {};
    if (loaded != status::ok)
        return loadFailed(loaded);
    int count = 0;
    for (auto it = items.list.begin(); it != items.list.end();) {
        if (it->service == service && (account.isEmpty() || it->account == account)) {
            wipeBytes(it->secret);
            it = items.list.erase(it);
            ++count;
        } else {
            ++it;
        }
    }
    if (count == 0)
        return {};
    s = session.save(items.list, key.bytes);
    if (s != status::ok)
        return failed(s, Stage::Write);
    if (removed)
        *removed = count;
    return {};
}

} // namespace platform::secrets
