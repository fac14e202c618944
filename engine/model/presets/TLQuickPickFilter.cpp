/*
 * Compiles a preset description into a tree of path and qualifier filters and answers through that
 * tree. Constructors and expandTildeInPath end in setQuickPickInfo, which turns each node into one
 * group member through compilePresetNode and then replaces the stored description and the group
 * together. The file system is consulted during compiling, to choose the filters for each path, so
 * later answers depend on what existed then. Until a description is set the group is null, and the
 * methods that use it test for that.
 */
#include "engine/model/presets/TLQuickPickFilter.h"

#include "engine/model/base/NSCatDictionary.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLException.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/filters/TLFileNameFilter.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "engine/model/filters/TLGroupFilter.h"
#include "engine/model/presets/TLQualifierFilter.h"
#include "engine/model/presets/TLQuickPickExclusion.h"

#include <sys/stat.h>

TL_REGISTER_FILTER_CLASS(TLQuickPickFilter)

namespace {

using FilterList = std::vector<std::unique_ptr<TLBackupFilter>>;

QVariant presetValue(const QVariantMap &dictionary, QLatin1StringView key)
{
    return NSCatDictionary::objectForCaseInsensitiveKey(dictionary, QString(key));
}

// The patterns of one of a node's path lists, "~" expanded; a path without one raises.
QStringList presetPatterns(const QVariantMap &node, QLatin1StringView listKey)
{
    QStringList patterns;
    for (const QVariant &entry : TLPropertyListValues::arrayValue(presetValue(node, listKey))) {
        const QVariantMap path = TLPropertyListValues::dictionaryValue(entry);
        const QString pattern = TLPropertyListValues::stringValue(presetValue(path, TLQuickPick_Pattern));
        TL_PARAMETER_ASSERT_TEXT(!pattern.isEmpty(), "path != nil");
        // The expansion goes into the compiled filters alone; the stored description keeps its "~"
        // until expandTildeInPath rewrites it.
        patterns.append(TLFilterHomeFolder::expandTilde(pattern));
    }
    return patterns;
}

// The path filters of one path, by what is there now: a folder gives a directory filter
// (with the excepted folders), a file a file-name filter, nothing both.
void appendPresetPathFilters(FilterList &out, const QString &path, bool inclusion, const QStringList &excepted)
{
    struct stat status {};
    // stat follows symbolic links, so a link to a folder counts as a folder. Any failure counts as
    // nothing there, including a path that exists but cannot be reached.
    const bool exists = ::stat(path.toUtf8().constData(), &status) == 0;
    const bool isFolder = exists && S_ISDIR(status.st_mode);
    if (isFolder || !exists) {
        auto directory = TLDirectoryFilter::directoryFilterWithDirectory(path);
        // Excepted folders are attached to the directory filter alone; a file-name filter made for
        // the same path carries none.
        directory->setExclusions(excepted);
        directory->setIsInclusion(inclusion);
        out.push_back(std::move(directory));
    }
    if (!isFolder) {
        auto file = TLFileNameFilter::fileNameFilterWithFileName(path);
        file->setIsInclusion(inclusion);
        out.push_back(std::move(file));
    }
}

std::unique_ptr<TLBackupFilter> compilePresetNode(const QVariant &value)
{
    TL_PARAMETER_ASSERT_TEXT(value.metaType().id() == QMetaType::QVariantMap, "quickPickProps != nil");
    const QVariantMap node = value.toMap();
    const QString operation = TLPropertyListValues::stringValue(presetValue(node, TLQuickPick_Operation));
    // The test is for null, so an operation that is empty but not null passes here and is later
    // compiled as an exclusion.
    TL_PARAMETER_ASSERT_TEXT(!operation.isNull(), "Operation is nil");
    const QStringList grafts = presetPatterns(node, TLQuickPick_IncludedPaths);
    const QStringList prunes = presetPatterns(node, TLQuickPick_ExcludedPaths);
    std::unique_ptr<TLQualifierFilter> qualifier;
    const QVariant qualifierValue = presetValue(node, TLQuickPick_Qualifier);
    // An empty value leaves the pointer null, meaning the node has no condition. Anything else has
    // to parse, since the filter's constructor raises on a bad format.
    if (!TLPropertyListValues::isEmptyObject(qualifierValue))
        qualifier = std::make_unique<TLQualifierFilter>(TLPropertyListValues::stringValue(qualifierValue));

    // "include" and "INCLUDE" compare equal and skip this branch; "Exclude" and any unknown word
    // enter it. The prunes become exceptions inside each directory filter here, not members of
    // their own.
    if (operation.compare(TLQuickPick_IncludeOperation, Qt::CaseInsensitive) != 0) {
        FilterList places;
        for (const QString &graft : grafts)
            appendPresetPathFilters(places, graft, false, prunes);
        return std::make_unique<TLQuickPickExclusion>(TLGroupFilter::groupFilterWithChildren(std::move(places)),
                                                      std::move(qualifier));
    }
    FilterList selected;
    for (const QString &graft : grafts)
        appendPresetPathFilters(selected, graft, true, {});
    auto group = TLGroupFilter::groupFilter();
    if (qualifier) {
        // The grafts need an OR group of their own under the AND group. As direct members of it,
        // the grafts /A and /B would both have to match, which no file in just one of them could
        // do.
        group->setIsAndFilter(true);
        group->addChild(TLGroupFilter::groupFilterWithChildren(std::move(selected)));
        group->addChild(std::move(qualifier));
    } else {
        group->setChildren(std::move(selected));
    }
    FilterList pruned;
    for (const QString &prune : prunes)
        appendPresetPathFilters(pruned, prune, false, {});
    // The prunes join the node's group in both forms. With an existing folder /A as graft, an
    // existing folder /A/B as prune and a qualifier, the AND group holds three members: the OR
    // group for /A, the qualifier and the exclusion for /A/B.
    for (auto &filter : pruned)
        group->addChild(std::move(filter));
    return group;
}

// A copy of a path list whose "pattern" keys are spelled canonically and expanded.
QVariantList presetPathsExpanded(const QVariant &paths)
{
    QVariantList out;
    for (const QVariant &entry : TLPropertyListValues::arrayValue(paths)) {
        if (entry.metaType().id() != QMetaType::QVariantMap) {
            // Entries that are not dictionaries are kept unchanged, so compiling the result judges
            // them instead of this copy dropping them silently.
            out.append(entry);
            continue;
        }
        QVariantMap path = entry.toMap();
        const QString key = NSCatDictionary::keyForCaseInsensitiveKey(path, QString(TLQuickPick_Pattern));
        if (!key.isNull()) {
            // Taking the old key out first prevents two spellings side by side: "PATTERN" with
            // ~/Music becomes a single "pattern" with the expanded path. A value that is not a
            // string moves to the new key unchanged.
            QVariant pattern = path.take(key);
            if (pattern.metaType().id() == QMetaType::QString)
                pattern = TLFilterHomeFolder::expandTilde(pattern.toString());
            path.insert(QString(TLQuickPick_Pattern), pattern);
        }
        out.append(path);
    }
    return out;
}

} // namespace

TLQuickPickFilter::TLQuickPickFilter() = default;

TLQuickPickFilter::TLQuickPickFilter(const QVariantMap &dictionary) : TLBackupFilter(dictionary)
{
    setQuickPickInfoValue(NSCatDictionary::objectForCaseInsensitiveKey(dictionary, QString(TLBackupFilter_QuickPickInfo)));
}

TLQuickPickFilter::TLQuickPickFilter(TLCoder &coder) : TLBackupFilter(coder)
{
    setQuickPickInfoValue(coder.decodeSafeField(TLBackupFilter_QuickPickInfo));
}

// The compiled group is copied rather than compiled again, so the copy keeps the choices between
// folder and file filters made for the original, even if the file system has changed since.
TLQuickPickFilter::TLQuickPickFilter(const TLQuickPickFilter &other)
    : TLBackupFilter(other),
      _quickPickInfo(other._quickPickInfo),
      _groupFilterForQuickPick(other._groupFilterForQuickPick ? std::make_unique<TLGroupFilter>(*other._groupFilterForQuickPick)
                                                              : nullptr)
{
}

TLQuickPickFilter::~TLQuickPickFilter() = default;

QString TLQuickPickFilter::className() const
{
    return QStringLiteral("TLQuickPickFilter");
}

void TLQuickPickFilter::encodeWithCoder(TLCoder &coder) const
{
    TLBackupFilter::encodeWithCoder(coder);
    coder.encodeField(TLBackupFilter_QuickPickInfo, _quickPickInfo);
}

QVariantMap TLQuickPickFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLBackupFilter::toDictionary(mask);
    // Written even when empty, because the dictionary constructor raises if this key does not
    // yield a dictionary.
    dictionary.insert(TLBackupFilter_QuickPickInfo, _quickPickInfo);
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLQuickPickFilter::copy() const
{
    return std::make_unique<TLQuickPickFilter>(*this);
}

void TLQuickPickFilter::setName(const QString &name)
{
    // Only a null name is ignored; an empty one is passed on to the base class.
    if (!name.isNull())
        TLBackupFilter::setName(name);
}

void TLQuickPickFilter::setQuickPickInfoValue(const QVariant &value)
{
    TL_PARAMETER_ASSERT_TEXT(value.metaType().id() == QMetaType::QVariantMap, "quickPickInfo != nil");
    setQuickPickInfo(value.toMap());
}

void TLQuickPickFilter::setQuickPickInfo(const QVariantMap &quickPickInfo)
{
    // Compiling into a local group keeps the filter unchanged when any node raises. The fields are
    // assigned after the loop, once nothing in the description is left to compile.
    auto compiled = TLGroupFilter::groupFilter();
    for (const QVariant &node : TLPropertyListValues::arrayValue(presetValue(quickPickInfo, TLQuickPick_Nodes)))
        compiled->addChild(compilePresetNode(node));
    _quickPickInfo = quickPickInfo;
    _groupFilterForQuickPick = std::move(compiled);
    // A missing "Name" arrives as null and setName ignores it, whereas the description below needs
    // its own null test.
    setName(TLPropertyListValues::stringValue(presetValue(quickPickInfo, TLQuickPick_Name)));
    const QString description = TLPropertyListValues::stringValue(presetValue(quickPickInfo, TLQuickPick_Description));
    if (!description.isNull())
        setLongDescription(description);
}

TLFilterAnswer TLQuickPickFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    return _groupFilterForQuickPick ? _groupFilterForQuickPick->acceptsItem(filterItem) : kTLFilterNoOpinion;
}

TLFilterAnswer TLQuickPickFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const
{
    checkIsFolder(filterItem);
    return _groupFilterForQuickPick ? _groupFilterForQuickPick->mayScanFolder(filterItem, shallowScan) : kTLFilterNoOpinion;
}

QStringList TLQuickPickFilter::rootDirectories() const
{
    // An exclusion selects nothing by itself, so it contributes no folders to start from.
    if (!isInclusion() || !_groupFilterForQuickPick)
        return {};
    return _groupFilterForQuickPick->rootDirectories();
}

void TLQuickPickFilter::expandTildeInPath()
{
    // The edits go to a copy, so the current description and group stay in use if compiling the
    // new one raises.
    QVariantMap info = _quickPickInfo;
    const QString nodesKey = NSCatDictionary::keyForCaseInsensitiveKey(info, QString(TLQuickPick_Nodes));
    if (nodesKey.isNull())
        return;
    QVariantList nodes;
    // take removes the list under its old spelling before it is inserted under the canonical key,
    // leaving one node list in the dictionary.
    for (const QVariant &entry : TLPropertyListValues::arrayValue(info.take(nodesKey))) {
        if (entry.metaType().id() != QMetaType::QVariantMap) {
            nodes.append(entry);
            continue;
        }
        QVariantMap node = entry.toMap();
        for (const QLatin1StringView listKey : {TLQuickPick_IncludedPaths, TLQuickPick_ExcludedPaths}) {
            const QString key = NSCatDictionary::keyForCaseInsensitiveKey(node, QString(listKey));
            // A path list the node lacks is not created.
            if (!key.isNull())
                node.insert(QString(listKey), presetPathsExpanded(node.take(key)));
        }
        nodes.append(node);
    }
    info.insert(QString(TLQuickPick_Nodes), nodes);
    // Setting the description again also repeats the file system checks, and its "Name" and
    // "Description", when present, replace values set on the filter since.
    setQuickPickInfo(info);
}

void TLQuickPickFilter::fileTallyReset()
{
    TLBackupFilter::fileTallyReset();
    // The members of the group are separate filters, so the reset is passed on to them after the
    // base class has done its own.
    if (_groupFilterForQuickPick)
        _groupFilterForQuickPick->fileTallyReset();
}
