/*
 * Moves what is known about a destination between its fields, a dictionary and a coder form, using
 * one set of keys for all of them. Scalar fields pass through the value helpers; the plan list
 * gets its own handling because it is optional and holds objects. The two readers treat a bad plan
 * list differently: the dictionary constructor skips what it cannot use, the coder constructor
 * throws through failPlans.
 */
#include "engine/model/plans/TLBackupDestinationInfo.h"

#include "engine/model/base/NSCatArray.h"
#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLException.h"
#include "engine/model/base/TLPropertyListValues.h"

TL_REGISTER_CODING_CLASS(TLBackupDestinationInfo)

using namespace TLPropertyListValues;

namespace {

// Reports under the coder's own exception name, so a bad plan list looks to the caller like other
// decoding failures. The checks in the coder constructor rely on this never returning: they have
// no else branch.
[[noreturn]] void failPlans(const QString &reason)
{
    throw TLException(TLCoder::kExceptionName,
                      QStringLiteral("field %1 of TLBackupDestinationInfo: %2").arg(BACKUPDESTINATIONINFO_BACKUPPLANS, reason));
}

} // namespace

TLBackupDestinationInfo::TLBackupDestinationInfo() = default;

TLBackupDestinationInfo::TLBackupDestinationInfo(const QVariantMap &d)
    : TLInfoObject(d),
      _deviceIsConnected(boolValue(d.value(BACKUPDESTINATIONINFO_DEVICEISCONNECTED))),
      _diskSpaceInfoIsAvail(boolValue(d.value(BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL))),
      _freeDiskSpace(uint64Value(d.value(BACKUPDESTINATIONINFO_FREEDISKSPACE))),
      _totalDiskSpace(uint64Value(d.value(BACKUPDESTINATIONINFO_TOTALDISKSPACE))),
      _permissions(int32Value(d.value(BACKUPDESTINATIONINFO_PERMISSIONS)))
{
    const QVariant plans = d.value(BACKUPDESTINATIONINFO_BACKUPPLANS);
    // A string list passes this test too, but none of its elements is a map, so ["a", "b"] gives
    // an empty plan list. A missing key or another type leaves the field at nullopt.
    if (plans.typeId() == QMetaType::QVariantList || plans.typeId() == QMetaType::QStringList) {
        PlanList read;
        for (const QVariant &element : plans.toList()) {
            if (element.typeId() == QMetaType::QVariantMap)
                read.append(std::make_shared<const TLBackupPlanInfo>(element.toMap()));
        }
        _backupPlans = read;
    }
}

TLBackupDestinationInfo::TLBackupDestinationInfo(TLCoder &coder) : TLInfoObject(coder)
{
    // The reads follow the order of the writes in encodeWithCoder; a sequential coder has no keys
    // to find a misplaced field by.
    _deviceIsConnected = boolValue(coder.decodeSafeField(BACKUPDESTINATIONINFO_DEVICEISCONNECTED));
    const QVariant plans = coder.decodeSafeField(BACKUPDESTINATIONINFO_BACKUPPLANS);
    if (plans.isValid()) {
        // Stricter than the dictionary constructor: a string list is refused here.
        if (plans.typeId() != QMetaType::QVariantList)
            failPlans(QStringLiteral("holds no list"));
        PlanList objects;
        for (const QVariant &element : plans.toList()) {
            // Checked before decoding, so that a plain value in the list gets its own message
            // instead of the decoder's error text.
            if (TLCoder::classNameOfForm(element).isEmpty())
                failPlans(QStringLiteral("holds an element that is not a plan"));
            QString error;
            std::unique_ptr<TLBackupPlanInfo> plan = TLCoder::decodeAs<TLBackupPlanInfo>(element, &error);
            if (!plan)
                failPlans(error);
            objects.append(std::shared_ptr<const TLBackupPlanInfo>(std::move(plan)));
        }
        _backupPlans = objects;
    }
    _diskSpaceInfoIsAvail = boolValue(coder.decodeSafeField(BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL));
    _freeDiskSpace = uint64Value(coder.decodeSafeField(BACKUPDESTINATIONINFO_FREEDISKSPACE));
    _totalDiskSpace = uint64Value(coder.decodeSafeField(BACKUPDESTINATIONINFO_TOTALDISKSPACE));
    _permissions = int32Value(coder.decodeSafeField(BACKUPDESTINATIONINFO_PERMISSIONS));
}

QString TLBackupDestinationInfo::className() const
{
    return QStringLiteral("TLBackupDestinationInfo");
}

void TLBackupDestinationInfo::encodeWithCoder(TLCoder &coder) const
{
    TLInfoObject::encodeWithCoder(coder);
    coder.encodeField(BACKUPDESTINATIONINFO_DEVICEISCONNECTED, _deviceIsConnected);
    // Having no list is written as an invalid value rather than left out, which keeps the later
    // fields in their places. The coder constructor takes an invalid value as nullopt.
    if (_backupPlans)
        coder.encodeCodableArrayField(BACKUPDESTINATIONINFO_BACKUPPLANS, *_backupPlans);
    else
        coder.encodeField(BACKUPDESTINATIONINFO_BACKUPPLANS, QVariant());
    coder.encodeField(BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL, _diskSpaceInfoIsAvail);
    coder.encodeField(BACKUPDESTINATIONINFO_FREEDISKSPACE, QVariant::fromValue(_freeDiskSpace));
    coder.encodeField(BACKUPDESTINATIONINFO_TOTALDISKSPACE, QVariant::fromValue(_totalDiskSpace));
    coder.encodeField(BACKUPDESTINATIONINFO_PERMISSIONS, _permissions);
}

QVariantMap TLBackupDestinationInfo::toDictionary(bool mask) const
{
    QVariantMap d = TLInfoObject::toDictionary(mask);
    d.insert(BACKUPDESTINATIONINFO_DEVICEISCONNECTED, _deviceIsConnected);
    if (_backupPlans)
        d.insert(BACKUPDESTINATIONINFO_BACKUPPLANS, NSCatArray::toDictionary(*_backupPlans, mask));
    d.insert(BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL, _diskSpaceInfoIsAvail);
    d.insert(BACKUPDESTINATIONINFO_FREEDISKSPACE, QVariant::fromValue(_freeDiskSpace));
    d.insert(BACKUPDESTINATIONINFO_TOTALDISKSPACE, QVariant::fromValue(_totalDiskSpace));
    d.insert(BACKUPDESTINATIONINFO_PERMISSIONS, _permissions);
    return d;
}

std::unique_ptr<TLInfoObject> TLBackupDestinationInfo::copy() const
{
    // The C++ copy brings the identifier along, so it is cleared afterwards. The plan list is
    // copied as pointers to the same immutable plans.
    auto info = std::make_unique<TLBackupDestinationInfo>(*this);
    info->setId(QString());
    return info;
}

void TLBackupDestinationInfo::setBackupPlans(const std::optional<PlanList> &plans)
{
    if (!plans) {
        _backupPlans.reset();
        return;
    }
    // Dropping nulls can leave nothing: a list of two null pointers is stored as an empty list,
    // not as nullopt.
    PlanList kept;
    for (const std::shared_ptr<const TLBackupPlanInfo> &plan : *plans) {
        if (plan)
            kept.append(plan);
    }
    _backupPlans = kept;
}
