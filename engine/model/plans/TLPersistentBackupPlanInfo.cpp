/*
 * Moves a backup plan's definition and statistics between a live object, the coder form, a
 * dictionary and a property-list file on the destination. The coder path writes and reads the
 * fields one by one in a fixed order, credentials included. The dictionary path has one writer,
 * dictionaryForm(), and one reader, setupWithDictionary(): toDictionary() and store() choose how
 * the writer treats the device dictionary, while the dictionary constructor and load() share the
 * reader. After a load, setInBackupPlanInfo() hands the definition part to a plan. A new field has
 * to be added to both paths, at the same coder position for writing and reading.
 */
#include "engine/model/plans/TLPersistentBackupPlanInfo.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/model/base/NSCatArray.h"
#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLException.h"
#include "platform/core/TLFormat.h"
#include "engine/model/base/TLInfoFieldForms.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/plist/PropertyList.h"

#include <exception>

TL_REGISTER_CODING_CLASS(TLPersistentBackupPlanInfo)

using namespace TLPropertyListValues;
using TLInfoFieldForms::checkedNumber;
using TLInfoFieldForms::formValue;
using TLInfoFieldForms::insertFormValue;

namespace {

// What "Password" reads as in the masked form, with or without a password.
const QByteArray kMaskedStoredPassword("****");

// A QVariant can hold either list type, and toList() converts both. An empty list still counts as
// a list, so it replaces a field, whereas a missing key gives an invalid variant and does not.
bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

// A stored boolean; nullopt for a missing value or one of another kind.
std::optional<bool> storedBool(const QVariant &value)
{
    // The type is tested because toBool() alone would turn a missing value into false, and the
    // caller could no longer tell "unknown" from "does not fold case". A stored number 1 gives
    // nullopt too, not true.
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

// Unknown becomes an invalid variant: the dictionary form then leaves the key out, while the coder
// form still writes the field and keeps its position.
QVariant boolForm(const std::optional<bool> &value)
{
    return value ? QVariant(*value) : QVariant();
}

// The stored 32-bit pattern of the file-name limit, so that -2 is written as 4294967294.
QVariant maxFilenameLengthForm(qint32 length)
{
    return QVariant(static_cast<quint32>(length));
}

// Shared by load() and store(), so that both address the same file for the same folder.
QString settingsFilePath(const QString &folder)
{
    return platform::path::stringByAppendingPathComponent(folder, NSCommonTolvaneLocations::tolvanePennantSettingsFileName());
}

} // namespace

TLPersistentBackupPlanInfo::TLPersistentBackupPlanInfo() = default;

// The base is initialised without the dictionary: the identifier is not part of this form.
TLPersistentBackupPlanInfo::TLPersistentBackupPlanInfo(const QVariantMap &dictionary)
{
    // The fields hold their member defaults at this point, so those that the reader leaves alone
    // when a key is missing come out empty.
    setupWithDictionary(dictionary);
}

TLPersistentBackupPlanInfo::TLPersistentBackupPlanInfo(TLCoder &coder) : TLInfoObject(coder)
{
    // Fields are read in the coder's order.
    _name = stringValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_NAME));
    _creationDate = dateValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_CREATIONDATE));
    _deviceInfo = dictionaryValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_DEVICEINFO));
    // The coder delivers the filters as codable objects, whereas setupWithDictionary() has to
    // rebuild them from their dictionaries.
    _inclusionFilters =
        TLBackupPlanInfo::sharedFilters(coder.decodeCodableArrayField<TLBackupFilter>(PERSISTENTBACKUPPLANINFO_INCLUSIONFILTERS));
    _exclusionFilters =
        TLBackupPlanInfo::sharedFilters(coder.decodeCodableArrayField<TLBackupFilter>(PERSISTENTBACKUPPLANINFO_EXCLUSIONFILTERS));
    _lastUpdateTime = dateValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_LASTUPDATETIME));
    _storedFilesCount = numberValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_STOREDFILESCOUNT));
    _storedFilesBytes = numberValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_STOREDFILESBYTES));
    _storedFilesNoVersionCount = numberValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_STOREDFILESNOVERSIONCOUNT));
    _storedFilesNoVersionBytes = numberValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_STOREDFILESNOVERSIONBYTES));
    _password = dataValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_PASSWORD));
    _passwordKeyDerivation = TLPasswordKeyDerivation::fromValue(coder.decodeSafeField(TLPASSWORD_KEYDERIVATION));
    _productVersion = stringValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_PRODUCTVERSION));
    _productCompatibilityVersion = uint32Value(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION));
    // Kept as a variant first, so that a missing limit can be told from a stored 0: the former
    // gives -2, the latter stays 0.
    const QVariant length = numberValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_MAXFILENAMELENGTH));
    _maxFilenameLength = length.isValid() ? int32Value(length) : kMaxFilenameLengthNotDetermined;
    _invalidFilenameCharacters = stringValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_INVALIDFILENAMECHARACTERS));
    _renamingMappings = dictionaryValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_RENAMINGMAPPINGS));
    _snapshots = arrayValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_SNAPSHOTS));
    _otherInfo = dictionaryValue(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_OTHERINFO));
    _caseInsensitiveFilenames = storedBool(coder.decodeSafeField(PERSISTENTBACKUPPLANINFO_CASEINSENSITIVEFILENAMES));
}

QString TLPersistentBackupPlanInfo::className() const
{
    return QStringLiteral("TLPersistentBackupPlanInfo");
}

void TLPersistentBackupPlanInfo::encodeWithCoder(TLCoder &coder) const
{
    // Credentials and the verifier travel as they are: the coder form stays on this machine.
    TLInfoObject::encodeWithCoder(coder);
    // Every field is encoded on each call, empty or not, unlike in the dictionary form. A
    // sequential reader takes fields by position, so a skipped one would shift all that follow.
    coder.encodeField(PERSISTENTBACKUPPLANINFO_NAME, formValue(_name));
    coder.encodeField(PERSISTENTBACKUPPLANINFO_CREATIONDATE, formValue(_creationDate));
    coder.encodeField(PERSISTENTBACKUPPLANINFO_DEVICEINFO, formValue(_deviceInfo));
    coder.encodeCodableArrayField(PERSISTENTBACKUPPLANINFO_INCLUSIONFILTERS, _inclusionFilters);
    coder.encodeCodableArrayField(PERSISTENTBACKUPPLANINFO_EXCLUSIONFILTERS, _exclusionFilters);
    coder.encodeField(PERSISTENTBACKUPPLANINFO_LASTUPDATETIME, formValue(_lastUpdateTime));
    coder.encodeField(PERSISTENTBACKUPPLANINFO_STOREDFILESCOUNT, _storedFilesCount);
    coder.encodeField(PERSISTENTBACKUPPLANINFO_STOREDFILESBYTES, _storedFilesBytes);
    coder.encodeField(PERSISTENTBACKUPPLANINFO_STOREDFILESNOVERSIONCOUNT, _storedFilesNoVersionCount);
    coder.encodeField(PERSISTENTBACKUPPLANINFO_STOREDFILESNOVERSIONBYTES, _storedFilesNoVersionBytes);
    coder.encodeField(PERSISTENTBACKUPPLANINFO_PASSWORD, formValue(_password));
    coder.encodeField(TLPASSWORD_KEYDERIVATION, formValue(_passwordKeyDerivation.toDictionary()));
    coder.encodeField(PERSISTENTBACKUPPLANINFO_PRODUCTVERSION, formValue(_productVersion));
    coder.encodeField(PERSISTENTBACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION, _productCompatibilityVersion);
    // Passed as the signed number, so -2 goes out as -2; the unsigned pattern belongs to the
    // dictionary form only.
    coder.encodeField(PERSISTENTBACKUPPLANINFO_MAXFILENAMELENGTH, _maxFilenameLength);
    coder.encodeField(PERSISTENTBACKUPPLANINFO_INVALIDFILENAMECHARACTERS, formValue(_invalidFilenameCharacters));
    coder.encodeField(PERSISTENTBACKUPPLANINFO_RENAMINGMAPPINGS, formValue(_renamingMappings));
    coder.encodeField(PERSISTENTBACKUPPLANINFO_SNAPSHOTS, formValue(_snapshots));
    coder.encodeField(PERSISTENTBACKUPPLANINFO_OTHERINFO, formValue(_otherInfo));
    coder.encodeField(PERSISTENTBACKUPPLANINFO_CASEINSENSITIVEFILENAMES, boolForm(_caseInsensitiveFilenames));
}

QVariantMap TLPersistentBackupPlanInfo::toDictionary(bool mask) const
{
    // Stored is never chosen here, because building that form moves credentials to the keychain, a
    // side effect that only store() asks for.
    return dictionaryForm(mask, mask ? DeviceForm::Masked : DeviceForm::WithoutCredentials);
}

// The two arguments work independently: mask governs the filters and the password, deviceForm the
// device dictionary alone. Passing mask does not by itself mask the device, so a caller has to
// choose a matching pair, as toDictionary() does.
QVariantMap TLPersistentBackupPlanInfo::dictionaryForm(bool mask, DeviceForm deviceForm) const
{
    QVariantMap d;
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_NAME, formValue(_name));
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_CREATIONDATE, formValue(_creationDate));
    QVariantMap device;
    switch (deviceForm) {
    case DeviceForm::WithoutCredentials:
        // The keys are removed from a local copy, so this object keeps its credentials. Removing a
        // key that is not there does nothing.
        device = _deviceInfo;
        for (const QString &key : TLDeviceDictionary::credentialKeys())
            device.remove(key);
        break;
    case DeviceForm::Masked:
        device = TLDeviceDictionary::masked(_deviceInfo);
        break;
    case DeviceForm::Stored:
        device = TLDeviceDictionary::storedForm(_deviceInfo);
        break;
    }
    // Tested for emptiness after the switch: a device dictionary that held nothing but credentials
    // is empty by now in the form without them, and its key is left out.
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_DEVICEINFO, formValue(device));
    if (!_inclusionFilters.isEmpty())
        d.insert(PERSISTENTBACKUPPLANINFO_INCLUSIONFILTERS, NSCatArray::toDictionary(_inclusionFilters, mask));
    if (!_exclusionFilters.isEmpty())
        d.insert(PERSISTENTBACKUPPLANINFO_EXCLUSIONFILTERS, NSCatArray::toDictionary(_exclusionFilters, mask));
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_LASTUPDATETIME, formValue(_lastUpdateTime));
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_STOREDFILESCOUNT, _storedFilesCount);
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_STOREDFILESBYTES, _storedFilesBytes);
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_STOREDFILESNOVERSIONCOUNT, _storedFilesNoVersionCount);
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_STOREDFILESNOVERSIONBYTES, _storedFilesNoVersionBytes);
    // The plain insert bypasses the rule that empty fields are left out, so the masked form does
    // not show whether a verifier is set. The placeholder is a byte array, like the value it
    // replaces.
    if (mask)
        d.insert(PERSISTENTBACKUPPLANINFO_PASSWORD, kMaskedStoredPassword);
    else
        insertFormValue(d, PERSISTENTBACKUPPLANINFO_PASSWORD, formValue(_password));
    insertFormValue(d, TLPASSWORD_KEYDERIVATION, formValue(_passwordKeyDerivation.toDictionary()));
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_PRODUCTVERSION, formValue(_productVersion));
    // This number and the next have no unset state, so they are inserted unconditionally: version
    // 0 and limit -2 are written as well.
    d.insert(PERSISTENTBACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION, _productCompatibilityVersion);
    d.insert(PERSISTENTBACKUPPLANINFO_MAXFILENAMELENGTH, maxFilenameLengthForm(_maxFilenameLength));
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_INVALIDFILENAMECHARACTERS, formValue(_invalidFilenameCharacters));
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_CASEINSENSITIVEFILENAMES, boolForm(_caseInsensitiveFilenames));
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_RENAMINGMAPPINGS, formValue(_renamingMappings));
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_SNAPSHOTS, formValue(_snapshots));
    insertFormValue(d, PERSISTENTBACKUPPLANINFO_OTHERINFO, formValue(_otherInfo));
    return d;
}

// Two rules apply side by side. Fields assigned straight from a helper are emptied by a missing
// key; fields behind a type test keep what they had. The difference shows in load(), which starts
// from the current object's values. Rebuilding a filter can raise after the first fields have been
// overwritten, so a caller that must keep its old state has to fill a spare object.
void TLPersistentBackupPlanInfo::setupWithDictionary(const QVariantMap &d)
{
    _name = stringValue(d.value(PERSISTENTBACKUPPLANINFO_NAME));
    _creationDate = dateValue(d.value(PERSISTENTBACKUPPLANINFO_CREATIONDATE));
    _deviceInfo = dictionaryValue(d.value(PERSISTENTBACKUPPLANINFO_DEVICEINFO));
    _lastUpdateTime = dateValue(d.value(PERSISTENTBACKUPPLANINFO_LASTUPDATETIME));
    // A counter of the wrong kind is read as unset here, whereas the setters raise for it.
    _storedFilesCount = numberValue(d.value(PERSISTENTBACKUPPLANINFO_STOREDFILESCOUNT));
    _storedFilesBytes = numberValue(d.value(PERSISTENTBACKUPPLANINFO_STOREDFILESBYTES));
    _storedFilesNoVersionCount = numberValue(d.value(PERSISTENTBACKUPPLANINFO_STOREDFILESNOVERSIONCOUNT));
    _storedFilesNoVersionBytes = numberValue(d.value(PERSISTENTBACKUPPLANINFO_STOREDFILESNOVERSIONBYTES));
    _password = dataValue(d.value(PERSISTENTBACKUPPLANINFO_PASSWORD));
    _passwordKeyDerivation = TLPasswordKeyDerivation::fromValue(d.value(TLPASSWORD_KEYDERIVATION));
    // dictionaryForm() leaves out an empty filter list, so loading such a file into an object that
    // already has filters keeps them; a list that is present replaces them, even when empty.
    const QVariant inclusions = d.value(PERSISTENTBACKUPPLANINFO_INCLUSIONFILTERS);
    if (isList(inclusions))
        _inclusionFilters = TLBackupPlanInfo::filtersWithDictionaries(inclusions.toList());
    const QVariant exclusions = d.value(PERSISTENTBACKUPPLANINFO_EXCLUSIONFILTERS);
    if (isList(exclusions))
        _exclusionFilters = TLBackupPlanInfo::filtersWithDictionaries(exclusions.toList());
    // The file carries the versions, and setInBackupPlanInfo() hands them on: read them back.
    _productVersion = stringValue(d.value(PERSISTENTBACKUPPLANINFO_PRODUCTVERSION));
    _productCompatibilityVersion = uint32Value(d.value(PERSISTENTBACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION));
    // The unsigned pattern turns back into the signed limit: 4294967294 becomes -2, the same value
    // that a missing key gives.
    const QVariant length = numberValue(d.value(PERSISTENTBACKUPPLANINFO_MAXFILENAMELENGTH));
    _maxFilenameLength = length.isValid() ? int32Value(length) : kMaxFilenameLengthNotDetermined;
    // stringValue() is not used, because a missing key must leave the characters as they are.
    const QVariant characters = d.value(PERSISTENTBACKUPPLANINFO_INVALIDFILENAMECHARACTERS);
    if (characters.typeId() == QMetaType::QString)
        _invalidFilenameCharacters = characters.toString();
    // Assigned without a guard, so settings that lack the key turn a known answer back into
    // unknown.
    _caseInsensitiveFilenames = storedBool(d.value(PERSISTENTBACKUPPLANINFO_CASEINSENSITIVEFILENAMES));
    const QVariant mappings = d.value(PERSISTENTBACKUPPLANINFO_RENAMINGMAPPINGS);
    if (mappings.typeId() == QMetaType::QVariantMap)
        _renamingMappings = mappings.toMap();
    const QVariant snapshots = d.value(PERSISTENTBACKUPPLANINFO_SNAPSHOTS);
    if (isList(snapshots))
        _snapshots = snapshots.toList();
    _otherInfo = dictionaryValue(d.value(PERSISTENTBACKUPPLANINFO_OTHERINFO));
}

std::unique_ptr<TLInfoObject> TLPersistentBackupPlanInfo::copy() const
{
    // The copy constructor takes every field, including ones added later, so only the identifier
    // has to be cleared afterwards.
    auto info = std::make_unique<TLPersistentBackupPlanInfo>(*this);
    info->setId(QString());
    return info;
}

// Statistics, file-name limits, case folding, renaming mappings and snapshots are not handed over.
// The device dictionary goes across as it stands: without credentials after load(), with them when
// this object came from the coder form.
void TLPersistentBackupPlanInfo::setInBackupPlanInfo(TLBackupPlanInfo &backupPlanInfo) const
{
    backupPlanInfo.setName(_name);
    backupPlanInfo.setInclusionFilters(_inclusionFilters);
    backupPlanInfo.setExclusionFilters(_exclusionFilters);
    backupPlanInfo.setDeviceInfo(_deviceInfo);
    backupPlanInfo.setCreationDate(_creationDate);
    backupPlanInfo.setPassword(_password);
    backupPlanInfo.setPasswordKeyDerivation(_passwordKeyDerivation);
    backupPlanInfo.setProductVersion(_productVersion);
    backupPlanInfo.setProductCompatibilityVersion(_productCompatibilityVersion);
    backupPlanInfo.setOtherInfo(_otherInfo);
}

bool TLPersistentBackupPlanInfo::load(const TLDeviceFileManagement &fileManager, const QString &path)
{
    // Only a missing result counts as a read failure; content that is present but empty goes on to
    // the parser.
    const std::optional<QByteArray> content = fileManager.contentOfFile(settingsFilePath(path));
    if (!content) {
        KLOG_ERROR(QStringLiteral("Can't load persistent backup plan info. Reason: failed to read plist file from destination"));
        return false;
    }
    // Answers false itself, so that each failure below is logged and returned in one statement.
    const auto invalidFormat = [](const QString &why) {
        KLOG_ERROR(TLFormat::format(
            QStringLiteral("Can't load persistent backup plan info. Reason: plist file has an invalid format (%@)"), why));
        return false;
    };
    QString error;
    const QVariant root = platform::plist::read(*content, &error);
    if (!root.isValid())
        return invalidFormat(error);
    // A property list may validly have an array or a string as its root, so a successful parse
    // does not yet prove a dictionary.
    if (root.typeId() != QMetaType::QVariantMap)
        return invalidFormat(QStringLiteral("property list root is not a dictionary"));
    // Filled into a copy first, so that a filter that cannot be rebuilt leaves this object as
    // it was.
    TLPersistentBackupPlanInfo loaded(*this);
    // The working object starts as a copy, not empty, because some fields keep their values when
    // keys are missing and because the identifier, which the file does not hold, must survive the
    // final assignment. TLException is caught first so that its own reason() reaches the log. Both
    // handlers return before that assignment.
    try {
        loaded.setupWithDictionary(root.toMap());
    } catch (const TLException &e) {
        return invalidFormat(e.reason());
    } catch (const std::exception &e) {
        return invalidFormat(QString::fromUtf8(e.what()));
    }
    *this = std::move(loaded);
    return true;
}

bool TLPersistentBackupPlanInfo::store(TLDeviceFileManagement &fileManager, const QString &path) const
{
    // The device dictionary's credentials go to the keychain here, before anything is written.
    QString error;
    // Although this method is const, building the stored form changes the keychain. That has
    // already happened when one of the failures below is reported.
    const QByteArray content =
        platform::plist::write(dictionaryForm(false, DeviceForm::Stored), platform::plist::Format::Xml, &error);
    // Empty content stands for failure, since a serialised XML property list has at least a root
    // element.
    if (content.isEmpty()) {
        // The log gets description(), which is the masked form, and not the dictionary that was
        // being serialised.
        KLOG_ERROR(TLFormat::format(QStringLiteral("Can't store persistent backup plan info. Reason: conversion to "
                                                   "NSData failed (%@). Backup plan info is: %@"),
                                    error, description()));
        return false;
    }
    // Reached only with the complete content in hand, so a failed conversion leaves an earlier
    // settings file as it was.
    if (!fileManager.createFile(settingsFilePath(path), content)) {
        KLOG_ERROR(QStringLiteral("Can't store persistent backup plan info. Reason: IO error"));
        return false;
    }
    return true;
}

void TLPersistentBackupPlanInfo::setInclusionFilters(const TLBackupFilterList &filters)
{
    // Nulls are dropped on entry because the writers pass the list straight on without checking
    // its elements.
    _inclusionFilters = TLBackupPlanInfo::withoutNulls(filters);
}

void TLPersistentBackupPlanInfo::setExclusionFilters(const TLBackupFilterList &filters)
{
    _exclusionFilters = TLBackupPlanInfo::withoutNulls(filters);
}

// checkedNumber() raises before the assignment, so a rejected value leaves the counter as it was.
// Setting 0 differs from clearing: 0 is a valid number and is written to the dictionary, while an
// invalid variant leaves the key out, though the accessor answers zero for both.
void TLPersistentBackupPlanInfo::setStoredFilesCount(const QVariant &number) { _storedFilesCount = checkedNumber(number); }
void TLPersistentBackupPlanInfo::setStoredFilesBytes(const QVariant &number) { _storedFilesBytes = checkedNumber(number); }
void TLPersistentBackupPlanInfo::setStoredFilesNoVersionCount(const QVariant &number)
{
    _storedFilesNoVersionCount = checkedNumber(number);
}
// The number keeps the kind it was given: after setting an int 5 the accessor answers an int,
// although the unset counter answered an unsigned 64-bit zero.
void TLPersistentBackupPlanInfo::setStoredFilesNoVersionBytes(const QVariant &number)
{
    _storedFilesNoVersionBytes = checkedNumber(number);
}
