/*
 * Fills a change record; both matched flags start out false.
 */
#include "engine/model/watching/TLFSChange.h"

TLFSChange::TLFSChange(quint32 event, const QString &path, const QString &otherPath)
    : _event(event), _path(path), _otherPath(otherPath)
{
}
