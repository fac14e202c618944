#pragma once

#include <QString>

namespace hvapp {

// The retrieve folder as the user is typing or choosing it: one class-wide text that keeps the
// Retrieve screen's folder field and the Settings screen's retrieve-folder field showing the same
// thing. It is only the text shown; the retrieve-folder setting itself
// ("KestroveRestoreFolderSettingKey") changes only when the user applies it. Empty until set.
// Main thread only.
class RetrieveFolderSyncPath {
public:
    static QString sharedRetrieveFolderSyncPath();
    // Keeps `path` as it is given (no tilde expansion, no check that it names a folder).
    static void setSharedRetrieveFolderSyncPath(const QString &path);
};

} // namespace hvapp
