/*
 * Resolves result column names to positions, first by exact spelling through an index built once,
 * then by a scan that ignores case.
 */
#include "daemon/catalogue/storage/ResultColumns.h"

namespace catalogue::storage {

ResultColumns::ResultColumns(const QStringList &names)
    : _names(names)
{
    _index.reserve(names.size());
    for (int i = 0; i < names.size(); ++i) {
        // A repeated name keeps its first position.
        if (!_index.contains(names.at(i)))
            _index.insert(names.at(i), i);
    }
}

int ResultColumns::indexOf(const QString &name) const
{
    const auto found = _index.constFind(name);
    if (found != _index.constEnd())
        return found.value();
    // Reached only when no spelling matches exactly; the leftmost match wins.
    for (int i = 0; i < _names.size(); ++i) {
        if (_names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace catalogue::storage
