#pragma once

#include <QString>

namespace hvapp {

// The installer's staging folders ("Halvorn.XXXXXX" in the temporary root). Each run stages into
// a fresh one; a first run removes those an earlier run of this user left, and quit removes the
// one of this run. Removal never follows a link: a link is removed as a link. Main thread.
struct StagingFolders {
    // Removes every "Halvorn.*" folder (not a link) the running user owns in tempRoot; answers how
    // many went.
    static int removeEarlier(const QString &tempRoot);
    // Removes the folder and everything in it, without following links; an empty path does nothing.
    static void remove(const QString &folder);
};

} // namespace hvapp
