#pragma once

#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"

#include <QList>
#include <QString>

#include <memory>
#include <set>

namespace mappingtest {

// A tree over a mapping database at path that does not pause between pages; pauses, when given,
// counts the pauses. A short busy time-out keeps a refused store quick.
std::unique_ptr<TLDirectoryMapping> mappingAt(const QString &path, int *pauses = nullptr);

// The ids of the nodes a store would write now (the cached map), read with the store's walk.
std::set<quint64> cachedIds(TLDirectoryMapping &mapping);

// Another absolute path with the same crc_64 as path, differing only in its last component,
// which must be at least 20 characters from '`' to 'o' (the answer's are from that range too).
// crc_64 is affine over GF(2) for texts of one length, so flipping a set of bits whose images
// add up to zero keeps the value: the set comes from Gaussian elimination over 64 equations.
QString collidingPath(const QString &path);

} // namespace mappingtest
