#pragma once

#include <QString>

#include <sys/types.h>

// The "current user's home folder" that selection filters build their paths from (the
// home-directory and other-category filters, and every filter's expandTildeInPath()).
//
// In the application it is the home folder of the process's user (the paths table's home
// root, which a test root prefix moves). A root process (the backup daemon) builds and reads
// filters on behalf of a plan's owner; it opens an OwnerScope with the owner's uid around that
// work, and on that thread the home folder is then the owner's, from the user database,
// never root's. Scopes nest; the innermost wins.
//
// Thread-safe: the owner lives in a thread-local slot, so scopes on different threads do not
// meet. A class of static functions with one nested RAII guard.
class TLFilterHomeFolder {
public:
    // Home folder for filters built now on the calling thread: the scope's owner's (the
    // process's own home when the owner is the process's effective user), else the process's.
    // Null when the owner has no entry in the user database (logged at error level); filters
    // then hold no home path and answer "no opinion" rather than select root's files.
    static QString currentUserHomeFolder();
    // The home folder of a user from the user database (getpwuid_r); null when unknown.
    static QString homeFolderForUser(uid_t uid);
    // "~" and "~/x" expanded against currentUserHomeFolder(); "~name/x" against that user's
    // home; anything else (or a tilde that cannot be expanded) unchanged.
    static QString expandTilde(const QString &path);

    // While alive, filters on this thread are built for `owner`.
    class OwnerScope {
    public:
        explicit OwnerScope(uid_t owner);
        ~OwnerScope();
        OwnerScope(const OwnerScope &) = delete;
        OwnerScope &operator=(const OwnerScope &) = delete;

    private:
        bool _hadOwner;
        uid_t _previous;
    };
};
