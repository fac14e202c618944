#pragma once

#include "engine/model/base/TLCoding.h"
#include "engine/model/filters/TLBackupFilterItem.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <vector>

class TLCoder;

// A filter's answer: 1 include (a file) or enter (a folder), 0 exclude, -1 no opinion. Every
// consumer takes only 1 as yes; 0 and -1 differ only inside a group.
using TLFilterAnswer = qint8;
inline constexpr TLFilterAnswer kTLFilterInclude = 1;
inline constexpr TLFilterAnswer kTLFilterExclude = 0;
inline constexpr TLFilterAnswer kTLFilterNoOpinion = -1;

// Dictionary keys of every filter (also the keyed coder's keys).
inline constexpr QLatin1StringView TLBackupFilter_ClassId{"classId"};
inline constexpr QLatin1StringView TLBackupFilter_InstanceId{"instanceId"};
inline constexpr QLatin1StringView TLBackupFilter_Name{"name"};
inline constexpr QLatin1StringView TLBackupFilter_IsActive{"isActive"};
inline constexpr QLatin1StringView TLBackupFilter_IsInclusion{"isInclusion"};
inline constexpr QLatin1StringView TLBackupFilter_IsEditable{"isEditable"};
inline constexpr QLatin1StringView TLBackupFilter_LongDescription{"longDescription"};
inline constexpr QLatin1StringView TLBackupFilter_IconData{"iconData"};
inline constexpr QLatin1StringView TLBackupFilter_IsVisible{"isVisible"};

// Base of every selection filter. Given a file a filter answers include, exclude or no
// opinion (acceptsItem); given a folder, whether a scan may enter it (mayScanFolder). The base
// has no opinion on anything; subclasses override the answers, their root folders, their
// forms and, for groups, the tally.
//
// Fields: instanceId (a GUID; equality goes by it, ignoring case), name, the flags isActive
// (counts in a group's tally sums; changes no answer), isInclusion (selects what to back up,
// or what to leave out), isEditable and isVisible (carried only), longDescription, iconData,
// the parent group (a back reference, set by the group, not copied) and the tally counters.
//
// Forms:
//  - dictionary, toDictionary(mask): "classId" (omitted by the base), "instanceId", "name",
//    "longDescription", "iconData" when present, the four flags always; subclasses add their
//    keys. Reading takes what is there: a missing flag reads false, a missing string absent,
//    and a missing "instanceId" leaves the filter without one. Nothing is masked.
//  - coder (TLCoder): keyed under the dictionary keys; sequential in the order instanceId,
//    name, isActive, isInclusion, isEditable, longDescription, iconData, isVisible, then each
//    subclass's fields. A decoded filter starts with its tally at zero.
//
// Filters are values: copy() is a deep copy (a group copies its children). Nothing here takes
// a lock: any number of threads may ask one filter for answers, roots or forms at once as
// long as no thread changes it; the tally counters are atomic (tally jobs write them while a
// window's thread reads them).
// Answers never touch the network and raise only on a caller's error: a folder item given to
// acceptsItem, a file item to mayScanFolder (kTLInvalidParameterException).
//
// Each concrete class registers itself with TL_REGISTER_FILTER_CLASS (TLFiltersFactory.h),
// which makes it known both to the filters factory (by class identifier) and to the coder's
// class registry (by class name).
class TLBackupFilter : public TLCoding {
public:
    // A fresh GUID, the four flags true, tally zero, everything else absent.
    TLBackupFilter();
    explicit TLBackupFilter(const QVariantMap &dictionary);
    explicit TLBackupFilter(TLCoder &coder);
    ~TLBackupFilter() override;

    // The class identifier written under "classId"; null for the base, which the factory
    // never builds from a dictionary.
    static QString classId() { return QString(); }
    // classId() of the object's own class.
    virtual QString filterClassId() const { return classId(); }
    // A base filter (answering -1 to everything) from a dictionary.
    static std::unique_ptr<TLBackupFilter> backupFilterWithDictionary(const QVariantMap &dictionary);

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    virtual QVariantMap toDictionary(bool mask) const;
    // The text of toDictionary(true).
    QString description() const;
    // A deep copy of the same class, with the same identifier and no parent.
    virtual std::unique_ptr<TLBackupFilter> copy() const;

    // The answers. The item must be a file for acceptsItem and a folder for mayScanFolder.
    // shallowScan is false while a scan descends from the plan's roots and true when one
    // folder is checked on its own (a folder named by a change event).
    virtual TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const;
    virtual TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const;
    // Absolute folders where a scan for this filter starts; empty for the base.
    virtual QStringList rootDirectories() const;
    // Replaces a leading "~" of the filter's stored paths by the current user's home folder
    // (TLFilterHomeFolder); the base has none.
    virtual void expandTildeInPath();

    // The application's file tally.
    virtual void fileTallyReset();
    // The answer of acceptsItem (a group also credits its children).
    virtual TLFilterAnswer fileTallyAcceptsItem(const TLBackupFilterItem &filterItem);
    // Both wrap around rather than overflow. The counters are relaxed atomics: a window's thread
    // reads them while tally jobs write, and two jobs may credit the children of one shared
    // exclusion group. Nothing else about a filter is safe to change from two threads.
    void fileTallyIncrementNoOfFiles() { _noOfFiles.fetch_add(1, std::memory_order_relaxed); }
    void fileTallyIncreaseTotalSize(qint64 size) { _totalSize.fetch_add(size, std::memory_order_relaxed); }
    virtual qint32 fileTallyNoOfFiles() const { return _noOfFiles.load(std::memory_order_relaxed); }
    virtual qint64 fileTallyTotalSize() const { return _totalSize.load(std::memory_order_relaxed); }

    // The members of a group; empty for every other filter.
    virtual const std::vector<std::unique_ptr<TLBackupFilter>> &children() const;

    const QString &instanceId() const { return _instanceId; }
    void setInstanceId(const QString &instanceId) { _instanceId = instanceId; }
    const QString &name() const { return _name; }
    virtual void setName(const QString &name) { _name = name; }
    bool isActive() const { return _isActive; }
    void setIsActive(bool isActive) { _isActive = isActive; }
    bool isInclusion() const { return _isInclusion; }
    void setIsInclusion(bool isInclusion) { _isInclusion = isInclusion; }
    bool isEditable() const { return _isEditable; }
    void setIsEditable(bool isEditable) { _isEditable = isEditable; }
    bool isVisible() const { return _isVisible; }
    void setIsVisible(bool isVisible) { _isVisible = isVisible; }
    const QString &longDescription() const { return _longDescription; }
    void setLongDescription(const QString &text) { _longDescription = text; }
    const QByteArray &iconData() const { return _iconData; }
    void setIconData(const QByteArray &data) { _iconData = data; }
    // The group holding this filter; not owned.
    TLBackupFilter *parent() const { return _parent; }
    void setParent(TLBackupFilter *parent) { _parent = parent; }

    // True for the same object, or for two filters whose identifiers are equal ignoring case.
    // A filter without an identifier equals only itself.
    bool isEqual(const TLBackupFilter &other) const;

protected:
    // A copy has the same fields but no parent; the tally is copied.
    TLBackupFilter(const TLBackupFilter &other);
    TLBackupFilter &operator=(const TLBackupFilter &) = delete;

    // The answer of a two-valued test: 1 (inclusion) or 0 (exclusion) when it holds, else -1.
    TLFilterAnswer mapTwoValued(bool holds) const;
    // The answer of a three-valued place test: as is for an inclusion; 1 and 0 swapped for an
    // exclusion.
    TLFilterAnswer mapThreeValued(TLFilterAnswer test) const;
    // The parameter checks of the two answer operations.
    static void checkIsFile(const TLBackupFilterItem &filterItem);
    static void checkIsFolder(const TLBackupFilterItem &filterItem);

private:
    QString _instanceId;
    QString _name;
    bool _isActive = true;
    bool _isInclusion = true;
    bool _isEditable = true;
    bool _isVisible = true;
    QString _longDescription;
    QByteArray _iconData;
    TLBackupFilter *_parent = nullptr;
    std::atomic<qint32> _noOfFiles{0};
    std::atomic<qint64> _totalSize{0};
};
