/*
 * Moves one user's id and autodelete flag between a live record, the coder form and the dictionary
 * form. Both readers use the same value helpers and both writers emit the two fields on every
 * call, after the base class part.
 */
#include "engine/model/plans/TLGlobalSettingsInfo.h"

#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLPropertyListValues.h"

TL_REGISTER_CODING_CLASS(TLGlobalSettingsInfo)

using namespace TLPropertyListValues;

TLGlobalSettingsInfo::TLGlobalSettingsInfo() = default;

TLGlobalSettingsInfo::TLGlobalSettingsInfo(const QVariantMap &dictionary)
    : TLInfoObject(dictionary),
      _uid(uint32Value(dictionary.value(GLOBALSETTINGSINFO_UID))),
      _autodelete(boolValue(dictionary.value(GLOBALSETTINGSINFO_AUTODELETE)))
{
}

TLGlobalSettingsInfo::TLGlobalSettingsInfo(TLCoder &coder) : TLInfoObject(coder)
{
    // Same order as encodeWithCoder(), base part first, since a sequential coder matches fields by
    // position.
    _uid = uint32Value(coder.decodeSafeField(GLOBALSETTINGSINFO_UID));
    _autodelete = boolValue(coder.decodeSafeField(GLOBALSETTINGSINFO_AUTODELETE));
}

QString TLGlobalSettingsInfo::className() const
{
    return QStringLiteral("TLGlobalSettingsInfo");
}

void TLGlobalSettingsInfo::encodeWithCoder(TLCoder &coder) const
{
    TLInfoObject::encodeWithCoder(coder);
    coder.encodeField(GLOBALSETTINGSINFO_UID, _uid);
    coder.encodeField(GLOBALSETTINGSINFO_AUTODELETE, _autodelete);
}

QVariantMap TLGlobalSettingsInfo::toDictionary(bool mask) const
{
    QVariantMap d = TLInfoObject::toDictionary(mask);
    d.insert(GLOBALSETTINGSINFO_UID, _uid);
    d.insert(GLOBALSETTINGSINFO_AUTODELETE, _autodelete);
    return d;
}

std::unique_ptr<TLInfoObject> TLGlobalSettingsInfo::copy() const
{
    // Filling a fresh record leaves the identifier behind; a field added to the class must be
    // added here too.
    auto info = std::make_unique<TLGlobalSettingsInfo>();
    info->_uid = _uid;
    info->_autodelete = _autodelete;
    return info;
}
