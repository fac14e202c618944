/*
 * Keeps a folder given as a home directory plus a relative path, and derives from the two the full
 * path that the directory filter's rules work on. Each change to either part must end in
 * updateFullPath(), or placeFolder() would go on handing out the old folder. The constructors set
 * both parts first and join them once.
 */
#include "engine/model/filters/TLHomeDirectoryFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "platform/core/PathAlgebra.h"

TL_REGISTER_FILTER_CLASS(TLHomeDirectoryFilter)

TLHomeDirectoryFilter::TLHomeDirectoryFilter() : _relPath(QLatin1StringView(""))
{
    // The qualified call goes past this class's setDirectory(), which would already join the path;
    // the join is left to updateFullPath() below.
    TLDirectoryFilter::setDirectory(TLFilterHomeFolder::currentUserHomeFolder());
    updateFullPath();
}

TLHomeDirectoryFilter::TLHomeDirectoryFilter(const QVariantMap &dictionary) : TLDirectoryFilter(dictionary)
{
    // Tests for the key, not its value, so a stored but empty directory is kept and gives an empty
    // full path.
    if (!dictionary.contains(TLBackupFilter_Directory))
        TLDirectoryFilter::setDirectory(TLFilterHomeFolder::currentUserHomeFolder());
    _relPath = TLPropertyListValues::stringValue(dictionary.value(TLBackupFilter_RelPath));
    updateFullPath();
}

TLHomeDirectoryFilter::TLHomeDirectoryFilter(TLCoder &coder) : TLDirectoryFilter(coder)
{
    if (directory().isNull())
        TLDirectoryFilter::setDirectory(TLFilterHomeFolder::currentUserHomeFolder());
    // Must follow the base constructor's reads, because encodeWithCoder() writes relPath last and
    // a sequential form is read back in that order.
    _relPath = TLPropertyListValues::stringValue(coder.decodeSafeField(TLBackupFilter_RelPath));
    updateFullPath();
}

QString TLHomeDirectoryFilter::className() const
{
    return QStringLiteral("TLHomeDirectoryFilter");
}

void TLHomeDirectoryFilter::encodeWithCoder(TLCoder &coder) const
{
    TLDirectoryFilter::encodeWithCoder(coder);
    coder.encodeField(TLBackupFilter_RelPath, _relPath);
}

QVariantMap TLHomeDirectoryFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLDirectoryFilter::toDictionary(mask);
    // A null relPath leaves the key out, while an empty, non-null one is written.
    if (!_relPath.isNull())
        dictionary.insert(TLBackupFilter_RelPath, _relPath);
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLHomeDirectoryFilter::copy() const
{
    return std::make_unique<TLHomeDirectoryFilter>(*this);
}

void TLHomeDirectoryFilter::expandTildeInPath()
{
    // Replaces whatever directory was set, with or without a tilde, and refreshes the full path
    // through the override.
    setDirectory(TLFilterHomeFolder::currentUserHomeFolder());
}

void TLHomeDirectoryFilter::setDirectory(const QString &directory)
{
    TLDirectoryFilter::setDirectory(directory);
    updateFullPath();
}

void TLHomeDirectoryFilter::setRelPath(const QString &relPath)
{
    _relPath = relPath;
    updateFullPath();
}

void TLHomeDirectoryFilter::updateFullPath()
{
    // Without a home folder there is nothing to join to: a bare relative path would name
    // some other folder.
    if (directory().isEmpty()) {
        _fullPath = TLFilterPath();
        return;
    }
    // "/home/z" with "Music" gives "/home/z/Music".
    _fullPath = TLFilterPath(platform::path::stringByAppendingPathComponent(directory(), _relPath));
}
