/*
 * Holds the connection state, disk space figures, permissions and backup plans of a destination,
 * and moves them between a property dictionary, a coder archive and memory. The plans sit in one
 * of two optional members, as decoded objects or as plain dictionaries, and no path here fills
 * both. The dictionary constructor fills only the dictionaries, the setter only the objects, and
 * the decoding constructor picks by what the list holds. With both unset the plans are absent,
 * which is kept apart from an empty list.
 */
#include "engine/model/TLBackupDestinationInfo.h"

#include "engine/model/NSCatArray.h"
#include "engine/model/TLClassRegistry.h"
#include "engine/model/TLException.h"
#include "engine/model/TLPropertyListValues.h"

TL_REGISTER_CODING_CLASS(TLBackupDestinationInfo)

using namespace TLPropertyListValues;

namespace {

// Keys of a plan dictionary and of its device dictionary that hold secrets.
const QString kPlanPassword = QStringLiteral("Password");
const QString kPlanDeviceInfo = QStringLiteral("DeviceInfo");

// A kept plan dictionary with its secrets replaced, as a plan definition masks its own.
QVariantMap maskedPlanDictionary(QVariantMap plan)
{
    // Only keys already present are replaced, so a masked plan doesn't gain a password entry it
    // never had.
    if (plan.contains(kPlanPassword))
        plan.insert(kPlanPassword, QByteArray("*****"));
    auto device = plan.find(kPlanDeviceInfo);
    if (device != plan.end() && device->typeId() == QMetaType::QVariantMap) {
        // toMap() gives a copy, so the masked entries reach the plan only through the assignment
        // at the end of this block.
        QVariantMap info = device->toMap();
        const auto replace = [&info](const QString &key, const QString &placeholder) {
            if (info.contains(key))
                info.insert(key, placeholder);
        };
        replace(QStringLiteral("userName"), QStringLiteral("user"));
        replace(QStringLiteral("password"), QStringLiteral("****"));
        replace(QStringLiteral("flickrToken"), QStringLiteral("****"));
        replace(QStringLiteral("email"), QStringLiteral("user@example.invalid"));
        *device = info;
    }
    return plan;
}

// Since this throws and never returns, the decoding constructor can use a value straight after its
// check without an else branch.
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
    // A missing value or another type leaves the plans unset, while an empty list is stored as an
    // empty list. A string list is taken too, its strings counting as elements that are no
    // dictionaries.
    if (plans.typeId() == QMetaType::QVariantList || plans.typeId() == QMetaType::QStringList) {
        // Kept as they are; an element that is no dictionary reads as an empty one, so the
        // positions of the others are kept.
        QVariantList kept;
        for (const QVariant &element : plans.toList())
            kept.append(QVariant(dictionaryValue(element)));
        _backupPlanDictionaries = kept;
    }
}

TLBackupDestinationInfo::TLBackupDestinationInfo(TLCoder &coder) : TLInfoObject(coder)
{
    _deviceIsConnected = boolValue(coder.decodeSafeField(BACKUPDESTINATIONINFO_DEVICEISCONNECTED));
    const QVariant plans = coder.decodeSafeField(BACKUPDESTINATIONINFO_BACKUPPLANS);
    // An invalid value leaves both plan members unset, matching what encodeWithCoder writes for
    // absent plans.
    if (plans.isValid()) {
        if (plans.typeId() != QMetaType::QVariantList)
            failPlans(QStringLiteral("holds no list"));
        PlanList objects;
        QVariantList dictionaries;
        for (const QVariant &element : plans.toList()) {
            // Tested before the map type, so an element that names a class is decoded as an object
            // even if it is also a map.
            if (!TLCoder::classNameOfForm(element).isEmpty()) {
                QString error;
                std::unique_ptr<TLInfoObject> plan = TLCoder::decodeAs<TLInfoObject>(element, &error);
                if (!plan)
                    failPlans(error);
                objects.append(std::shared_ptr<const TLInfoObject>(std::move(plan)));
            } else if (element.typeId() == QMetaType::QVariantMap) {
                dictionaries.append(element);
            } else {
                failPlans(QStringLiteral("holds an element that is neither a plan nor a plan dictionary"));
            }
        }
        // Only one of the two members may be filled, so a list such as one plan object followed by
        // one plan dictionary is refused rather than split, which would lose the order.
        if (!objects.isEmpty() && !dictionaries.isEmpty())
            failPlans(QStringLiteral("mixes plans and plan dictionaries"));
        // An empty list ends up as an empty object list, even if it was encoded from an empty list
        // of dictionaries.
        if (!dictionaries.isEmpty())
            _backupPlanDictionaries = dictionaries;
        else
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
    // The field is written in all three cases, with an invalid variant standing for absent plans;
    // toDictionary leaves the key out instead.
    if (_backupPlans)
        coder.encodeCodableArrayField(BACKUPDESTINATIONINFO_BACKUPPLANS, *_backupPlans);
    else if (_backupPlanDictionaries)
        coder.encodeField(BACKUPDESTINATIONINFO_BACKUPPLANS, *_backupPlanDictionaries);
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
    if (_backupPlans) {
        d.insert(BACKUPDESTINATIONINFO_BACKUPPLANS, NSCatArray::toDictionary(*_backupPlans, mask));
    } else if (_backupPlanDictionaries) {
        QVariantList plans;
        // The dictionary is passed by value to the masking, so the stored plans keep their real
        // entries.
        for (const QVariant &plan : *_backupPlanDictionaries)
            plans.append(mask ? QVariant(maskedPlanDictionary(plan.toMap())) : plan);
        d.insert(BACKUPDESTINATIONINFO_BACKUPPLANS, plans);
    }
    d.insert(BACKUPDESTINATIONINFO_DISKSPACEINFOISAVAIL, _diskSpaceInfoIsAvail);
    d.insert(BACKUPDESTINATIONINFO_FREEDISKSPACE, QVariant::fromValue(_freeDiskSpace));
    d.insert(BACKUPDESTINATIONINFO_TOTALDISKSPACE, QVariant::fromValue(_totalDiskSpace));
    d.insert(BACKUPDESTINATIONINFO_PERMISSIONS, _permissions);
    return d;
}

std::unique_ptr<TLInfoObject> TLBackupDestinationInfo::copy() const
{
    // The plan objects are shared with the original through pointers to const, not duplicated;
    // only the identifier is cleared.
    auto info = std::make_unique<TLBackupDestinationInfo>(*this);
    info->setId(QString());
    return info;
}

void TLBackupDestinationInfo::setBackupPlans(const std::optional<PlanList> &plans)
{
    // Dropped first in every case, because encodeWithCoder and toDictionary expect at most one
    // kind of plans to be set.
    _backupPlanDictionaries.reset();
    if (!plans) {
        _backupPlans.reset();
        return;
    }
    PlanList kept;
    // Null entries are left out, so later plans move up: a, null, b becomes a, b. A list of nulls
    // alone is stored as an empty list, not as absent plans.
    for (const std::shared_ptr<const TLInfoObject> &plan : *plans) {
        if (plan)
            kept.append(plan);
    }
    _backupPlans = kept;
}
