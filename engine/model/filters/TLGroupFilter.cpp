/*
 * Combines child filters into one answer by AND or OR. The group owns its children, and every way
 * of filling it ends in addChild(), which drops null and sets the parent pointer. Exclusion
 * children act as vetoes, while the answers of inclusion children are folded together by
 * combine(). The file tally takes a similar path but also credits the accepting children, and the
 * group's own totals are summed from those children on request.
 */
#include "engine/model/filters/TLGroupFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/files/TLPathUtils.h"
#include "engine/model/filters/TLFiltersFactory.h"

TL_REGISTER_FILTER_CLASS(TLGroupFilter)

TLGroupFilter::TLGroupFilter() = default;

TLGroupFilter::TLGroupFilter(const QVariantMap &dictionary) : TLBackupFilter(dictionary)
{
    _isAndFilter = TLPropertyListValues::boolValue(dictionary.value(TLBackupFilter_IsAndFilter));
    const TLFiltersFactory &factory = TLFiltersFactory::sharedInstance();
    for (const QVariant &child : TLPropertyListValues::arrayValue(dictionary.value(TLBackupFilter_Children))) {
        const QVariantMap childDictionary = TLPropertyListValues::dictionaryValue(child);
        // instanceFromDictionary() builds nested groups through this same constructor, so the
        // whole tree is rebuilt recursively.
        addChild(factory.instanceFromDictionary(childDictionary)); // an unknown class is skipped
    }
}

TLGroupFilter::TLGroupFilter(TLCoder &coder) : TLBackupFilter(coder)
{
    _isAndFilter = TLPropertyListValues::boolValue(coder.decodeSafeField(TLBackupFilter_IsAndFilter));
    // The fields are read in the order encodeWithCoder() writes them, base fields first; a
    // sequential coder depends on that.
    setChildren(coder.decodeCodableArrayField<TLBackupFilter>(TLBackupFilter_Children));
}

TLGroupFilter::TLGroupFilter(const TLGroupFilter &other) : TLBackupFilter(other), _isAndFilter(other._isAndFilter)
{
    _children.reserve(other._children.size());
    // Each child is cloned, so the two groups share no filters, and addChild() points the clone's
    // parent at the new group.
    for (const auto &child : other._children)
        addChild(child->copy());
}

TLGroupFilter::~TLGroupFilter() = default;

std::unique_ptr<TLGroupFilter> TLGroupFilter::groupFilterWithChildren(std::vector<std::unique_ptr<TLBackupFilter>> children)
{
    auto group = std::make_unique<TLGroupFilter>();
    group->setChildren(std::move(children));
    return group;
}

QString TLGroupFilter::className() const
{
    return QStringLiteral("TLGroupFilter");
}

void TLGroupFilter::encodeWithCoder(TLCoder &coder) const
{
    TLBackupFilter::encodeWithCoder(coder);
    coder.encodeField(TLBackupFilter_IsAndFilter, _isAndFilter);
    coder.encodeCodableArrayField(TLBackupFilter_Children, _children);
}

QVariantMap TLGroupFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLBackupFilter::toDictionary(mask);
    dictionary.insert(TLBackupFilter_IsAndFilter, _isAndFilter);
    QVariantList children;
    children.reserve(qsizetype(_children.size()));
    for (const auto &child : _children)
        children.append(child->toDictionary(mask));
    // Written even when the group is empty, unlike optional fields that are left out.
    dictionary.insert(TLBackupFilter_Children, children);
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLGroupFilter::copy() const
{
    return std::make_unique<TLGroupFilter>(*this);
}

void TLGroupFilter::setChildren(std::vector<std::unique_ptr<TLBackupFilter>> children)
{
    // Destroys the previous children, so pointers obtained earlier from addChild() or the two list
    // methods become invalid.
    _children.clear();
    _children.reserve(children.size());
    for (auto &child : children)
        addChild(std::move(child));
}

// Takes ownership and returns a borrowed pointer, valid while the child stays in the group; null
// adds nothing and returns null.
TLBackupFilter *TLGroupFilter::addChild(std::unique_ptr<TLBackupFilter> child)
{
    if (!child)
        return nullptr;
    child->setParent(this);
    _children.push_back(std::move(child));
    return _children.back().get();
}

std::vector<TLBackupFilter *> TLGroupFilter::allInclusionFilters() const
{
    std::vector<TLBackupFilter *> out;
    for (const auto &child : _children) {
        if (child->isInclusion())
            out.push_back(child.get());
    }
    return out;
}

std::vector<TLBackupFilter *> TLGroupFilter::allExclusionFilters() const
{
    std::vector<TLBackupFilter *> out;
    for (const auto &child : _children) {
        if (!child->isInclusion())
            out.push_back(child.get());
    }
    return out;
}

// Folds one more child's answer c into the running result r. For AND the strongest answer is
// exclude, then no opinion, then include; for OR the order is reversed. AND over include, no
// opinion, include therefore gives no opinion, while OR over the same answers gives include. The
// result does not depend on the order of the children.
TLFilterAnswer TLGroupFilter::combine(TLFilterAnswer r, TLFilterAnswer c) const
{
    if (_isAndFilter)
        return (r == kTLFilterExclude || c == kTLFilterInclude) ? r : c;
    return (r == kTLFilterInclude || c == kTLFilterExclude) ? r : c;
}

// The children are walked in place, exclusions first, so that no list is built per item.
TLFilterAnswer TLGroupFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    bool hasInclusion = false;
    for (const auto &child : _children) {
        // Inclusions are only noted in this pass, so that any exclusion can reject the file before
        // an inclusion is asked.
        if (child->isInclusion())
            hasInclusion = true;
        else if (child->acceptsItem(filterItem) == kTLFilterExclude)
            return kTLFilterExclude;
    }
    // A group holding only exclusions can reject a file but never select one.
    if (!hasInclusion)
        return kTLFilterNoOpinion;
    // Starts from the weakest answer for combine(), so the first inclusion's answer always
    // replaces it or equals it.
    TLFilterAnswer r = _isAndFilter ? kTLFilterInclude : kTLFilterExclude;
    for (const auto &child : _children) {
        if (child->isInclusion())
            r = combine(r, child->acceptsItem(filterItem));
    }
    return r;
}

TLFilterAnswer TLGroupFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const
{
    checkIsFolder(filterItem);
    bool hasInclusion = false;
    for (const auto &child : _children) {
        if (child->isInclusion())
            hasInclusion = true;
        else if (child->mayScanFolder(filterItem, shallowScan) == kTLFilterExclude)
            return kTLFilterExclude;
    }
    if (!hasInclusion)
        return kTLFilterNoOpinion;
    // One willing inclusion opens the folder, in an AND group too; combine() is not used here. A
    // folder that no inclusion opens gets no opinion rather than an exclusion, which leaves the
    // decision to others.
    for (const auto &child : _children) {
        if (child->isInclusion() && child->mayScanFolder(filterItem, shallowScan) == kTLFilterInclude)
            return kTLFilterInclude;
    }
    return kTLFilterNoOpinion;
}

QStringList TLGroupFilter::rootDirectories() const
{
    if (!isInclusion())
        return {};
    return TLPathUtils::unionOnRootDirectoriesOfFilters(_children, true);
}

void TLGroupFilter::expandTildeInPath()
{
    for (const auto &child : _children)
        child->expandTildeInPath();
}

void TLGroupFilter::fileTallyReset()
{
    // Resets the group's own base-class tally as well as those of the children.
    TLBackupFilter::fileTallyReset();
    for (const auto &child : _children)
        child->fileTallyReset();
}

TLFilterAnswer TLGroupFilter::fileTallyAcceptsItem(const TLBackupFilterItem &filterItem)
{
    checkIsFile(filterItem);
    TLFilterAnswer r = kTLFilterNoOpinion;
    std::vector<TLBackupFilter *> accepted;
    bool hasInclusion = false;
    for (const auto &child : _children) {
        if (!child->isInclusion())
            continue;
        if (!hasInclusion) {
            hasInclusion = true;
            r = _isAndFilter ? kTLFilterInclude : kTLFilterExclude;
        }
        // Every inclusion is asked, even once the result is settled, because the call may update
        // tallies inside the child, as it does for a nested group.
        const TLFilterAnswer c = child->fileTallyAcceptsItem(filterItem);
        if (c == kTLFilterInclude)
            accepted.push_back(child.get());
        r = combine(r, c);
    }
    // Exclusions come after the inclusions here, the reverse of acceptsItem(). A veto returns
    // before the loop below, so this group then credits none of its accepting children.
    for (const auto &child : _children) {
        if (!child->isInclusion() && child->fileTallyAcceptsItem(filterItem) == kTLFilterExclude)
            return kTLFilterExclude;
    }
    // In an AND group some children may have accepted while the group did not; they get no credit
    // from it.
    if (r != kTLFilterInclude)
        return r;
    const qint64 size = static_cast<qint64>(filterItem.fileSize());
    // In an OR group each accepting child is credited: if two children accept a 10-byte file, both
    // gain one file and 10 bytes. An AND group credits one child, so its sum counts the file once.
    for (TLBackupFilter *child : accepted) {
        child->fileTallyIncrementNoOfFiles();
        child->fileTallyIncreaseTotalSize(size);
        if (_isAndFilter)
            break; // an AND group credits only its first accepting child
    }
    return kTLFilterInclude;
}

qint32 TLGroupFilter::fileTallyNoOfFiles() const
{
    if (!isInclusion())
        return 0;
    qint32 sum = 0;
    for (const auto &child : _children) {
        // Inactive children are left out of the sum. Adding as unsigned makes an overflow wrap,
        // 2147483647 + 1 giving -2147483648, where signed addition would be undefined behaviour.
        if (child->isInclusion() && child->isActive())
            sum = static_cast<qint32>(static_cast<quint32>(sum) + static_cast<quint32>(child->fileTallyNoOfFiles()));
    }
    return sum;
}

qint64 TLGroupFilter::fileTallyTotalSize() const
{
    if (!isInclusion())
        return 0;
    qint64 sum = 0;
    for (const auto &child : _children) {
        // Must select the same children as fileTallyNoOfFiles(), or the count and the size would
        // describe different sets of files.
        if (child->isInclusion() && child->isActive())
            sum = static_cast<qint64>(static_cast<quint64>(sum) + static_cast<quint64>(child->fileTallyTotalSize()));
    }
    return sum;
}
