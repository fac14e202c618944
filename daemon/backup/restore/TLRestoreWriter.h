#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>
#include <vector>

// Who writes a restored file on this computer, and the switch of the calling thread's file-system
// credentials to that user for the local steps of a restore (folders, the temporary file, its
// attributes, the final rename), so that the kernel grants or refuses each step as it would to
// that user: a folder it cannot write refuses the file, and a link it planted leads only where it
// could write anyway.
//
// The switch is per thread: setfsuid(2), setfsgid(2) and the raw setgroups system call (glibc's
// setgroups() changes every thread of the process). It needs the daemon's root privileges; the
// restore thread and its helpers use it, each for itself, around the local steps only, never
// around the catalogue, the log or the destination, which are read as the daemon.
class TLRestoreWriter {
public:
    // Root: no switch at all.
    static TLRestoreWriter root() { return TLRestoreWriter(0, 0); }
    // A user with its groups from the user and group databases (gid among them).
    static TLRestoreWriter user(uid_t uid, gid_t gid);

    uid_t uid() const { return _uid; }
    gid_t gid() const { return _gid; }
    bool isRoot() const { return _uid == 0; }
    bool isMemberOf(gid_t gid) const;

    // Holds the calling thread's file-system credentials switched to the writer until destroyed,
    // then puts the daemon's back. For root it does nothing. switched() is false when the switch
    // failed (the guard then refuses: callers must not act).
    class Guard {
    public:
        explicit Guard(const TLRestoreWriter &writer);
        ~Guard();
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        bool switched() const { return _switched; }

    private:
        bool _active = false;
        bool _switched = true;
        std::vector<gid_t> _savedGroups;
    };

private:
    TLRestoreWriter(uid_t uid, gid_t gid) : _uid(uid), _gid(gid) {}
    uid_t _uid;
    gid_t _gid;
    std::vector<gid_t> _groups;
};

// The home folder of an account by its short name from the user database; nothing when unknown.
std::optional<QString> TLRestoreHomeOfUser(const QString &userName);
