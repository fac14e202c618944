/*
 * Picks out a single file by its full path, and reports that file's presence and size from the
 * file system. setFileName is the one place that sets the path and the folder derived from it;
 * acceptsItem compares with the path, while mayScanFolder and rootDirectories use the folder to
 * lead a scan to the file. A default-constructed filter has no path and no opinion on anything.
 */
#include "engine/model/filters/TLFileNameFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLException.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/files/TLPathUtils.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "platform/core/PathAlgebra.h"

#include <sys/stat.h>

TL_REGISTER_FILTER_CLASS(TLFileNameFilter)

namespace {

// The status of the file (not a folder) at path, links followed; false when there is none.
bool fileStatus(const QString &path, struct stat *status)
{
    // The mode is read only after stat has succeeded and filled the structure. The temporary from
    // toUtf8() lives until the end of the expression, so the pointer stays valid during the call.
    return !path.isEmpty() && ::stat(path.toUtf8().constData(), status) == 0 && !S_ISDIR(status->st_mode);
}

} // namespace

TLFileNameFilter::TLFileNameFilter() = default;

TLFileNameFilter::TLFileNameFilter(const QString &fileName)
{
    setFileName(fileName);
}

TLFileNameFilter::TLFileNameFilter(const QVariantMap &dictionary) : TLBackupFilter(dictionary)
{
    // An empty name fails the assertion in setFileName, so a filter cannot be read from a
    // dictionary without one.
    setFileName(TLPropertyListValues::stringValue(dictionary.value(TLBackupFilter_FileName)));
}

TLFileNameFilter::TLFileNameFilter(TLCoder &coder) : TLBackupFilter(coder)
{
    setFileName(TLPropertyListValues::stringValue(coder.decodeSafeField(TLBackupFilter_FileName)));
}

QString TLFileNameFilter::className() const
{
    return QStringLiteral("TLFileNameFilter");
}

void TLFileNameFilter::encodeWithCoder(TLCoder &coder) const
{
    TLBackupFilter::encodeWithCoder(coder);
    coder.encodeField(TLBackupFilter_FileName, _fileName);
}

QVariantMap TLFileNameFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLBackupFilter::toDictionary(mask);
    if (!_fileName.isNull())
        dictionary.insert(TLBackupFilter_FileName, _fileName);
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLFileNameFilter::copy() const
{
    return std::make_unique<TLFileNameFilter>(*this);
}

TLFilterAnswer TLFileNameFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    // The whole path must be equal, case included.
    return mapTwoValued(!_fileName.isEmpty() && filterItem.fullPath() == _fileName);
}

TLFilterAnswer TLFileNameFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const
{
    checkIsFolder(filterItem);
    // An exclusion of one file must not close its folder, which may hold others.
    if (!isInclusion() || _fileName.isEmpty())
        return kTLFilterNoOpinion;
    const QString &path = filterItem.fullPath();
    // For "/Data/docs/a.txt" the folder "/Data/docs" is opened in either kind of scan, "/Data"
    // only during a descent, and "/Data/docs/old" not at all.
    if (path == _folder)
        return kTLFilterInclude;
    if (shallowScan)
        return kTLFilterNoOpinion;
    return TLPathUtils::pathIsDescendantOfPath(_folder, path) ? kTLFilterInclude : kTLFilterNoOpinion;
}

QStringList TLFileNameFilter::rootDirectories() const
{
    if (!isInclusion() || _fileName.isEmpty())
        return {};
    return {_folder};
}

void TLFileNameFilter::expandTildeInPath()
{
    // Guards the assertion in setFileName, which would fail for a filter without a name.
    if (!_fileName.isEmpty())
        setFileName(TLFilterHomeFolder::expandTilde(_fileName));
}

void TLFileNameFilter::setFileName(const QString &fileName)
{
    TL_PARAMETER_ASSERT_TEXT(!fileName.isEmpty(), "fileName != nil");
    _fileName = fileName;
    // Derived together with the name; a stale folder would send scans to the wrong place.
    _folder = platform::path::stringByDeletingLastPathComponent(fileName);
}

qint32 TLFileNameFilter::noOfFiles() const
{
    struct stat status;
    // Asked afresh at each call, so the answer follows the file as it comes and goes.
    return fileStatus(_fileName, &status) ? 1 : 0;
}

qint64 TLFileNameFilter::totalSize() const
{
    struct stat status;
    return fileStatus(_fileName, &status) ? static_cast<qint64>(status.st_size) : 0;
}
