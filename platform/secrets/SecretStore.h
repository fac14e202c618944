#pragma once

#include "platform/secrets/SecretItem.h"
#include "platform/secrets/StoreStatus.h"

#include <QString>

// A file of secrets found by service and account: the stand-in for a private keychain.
//
// Files, all in the store file's folder (made 0700 when missing; tightened to 0700 when it is
// ours and open to others):
//   <store>          the items, sealed with AES-256-GCM (SecretStoreCodec), mode 0600
//   <store>.key      32 random bytes made once per installation, mode 0600; the folder's
//                    owner alone may read it
//   <store>.lock     empty; every operation holds flock on it (shared to read, exclusive to
//                    change), so changes from several threads and processes never lose one
//                    another's items
// A change rewrites the whole store atomically: a new file with a random name (O_EXCL,
// O_NOFOLLOW), written and fsync'ed, renamed over the old one, and the folder fsync'ed.
//
// A store that its key does not open (sealed under another key, its key file gone, or
// damaged) is never deleted: add() moves it aside under a time-stamped name
// ("<store>.unreadable-<yyyyMMddTHHmmssZ>"; a malformed key file likewise), makes a new one and
// says so in its result. find() and remove() report such a store and leave it alone. A folder
// or key file open to other users, or owned by another user, and a symbolic link in place of the
// folder, the store, its key or its lock file, are refused (status::insecureStore) and left
// alone, the link's target included.
//
// The object only holds the path; every call opens, locks, works and closes. Thread-safe and
// safe across processes. No secret is ever logged.
namespace platform::secrets {

class SecretStore {
public:
    enum class WriteMode {
        AddNew,       // an item with the same service and account fails with duplicateItem
        AddOrReplace, // such an item gets the new label and secret
    };
    // Which step failed: reading the store (or its key or lock), making the folder, key or
    // first store file, rewriting an existing store, or the item itself (duplicate, not found).
    enum class Stage { None, Open, Create, Write, Item };

    struct Result {
        StoreStatus status = status::ok;
        Stage stage = Stage::None;
        // Set when the call found the store unreadable: why it could not be read.
        StoreStatus unreadableStatus = status::ok;
        // add() only: where the unreadable store was moved to (empty when it was not moved).
        QString movedAsidePath;
        // add() only: true when moving the unreadable store aside failed; nothing was changed.
        bool moveAsideFailed = false;

        bool ok() const { return status == status::ok; }
    };

    explicit SecretStore(const QString &storePath);

    QString storePath() const { return _storePath; }
    QString keyPath() const { return _storePath + QStringLiteral(".key"); }
    QString lockPath() const { return _storePath + QStringLiteral(".lock"); }

    // Stores the item, making the folder, key and store file when missing (stage Create on
    // failure). Fails with duplicateItem (stage Item) under AddNew when an item with the same
    // service and account exists. An empty service fails with paramError.
    Result add(const SecretItem &item, WriteMode mode);

    // The secret of the item with that service and account, into *secret (untouched on
    // failure). noSuchStore when nothing was ever stored, itemNotFound (stage Item) when the
    // store has no such item. Creates nothing but the lock file.
    Result find(const QString &service, const QString &account, QByteArray *secret) const;

    // Removes the items of that service: only the one of that account, or, with an empty
    // account, those of every account. No such item, or no store at all, is success;
    // *removed (optional) gets the number removed.
    Result remove(const QString &service, const QString &account, int *removed = nullptr);

private:
    QString _storePath;
};

} // namespace platform::secrets
