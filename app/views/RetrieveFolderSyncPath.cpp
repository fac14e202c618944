/*
 * Keeps one process-wide string behind a getter that returns a copy and a setter that replaces it.
 */
#include "app/views/RetrieveFolderSyncPath.h"

namespace hvapp {

namespace {

QString &sharedText()
{
    static QString text;
    return text;
}

} // namespace

QString RetrieveFolderSyncPath::sharedRetrieveFolderSyncPath() { return sharedText(); }

void RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(const QString &path) { sharedText() = path; }

} // namespace hvapp
