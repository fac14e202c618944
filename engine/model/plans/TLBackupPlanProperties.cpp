/*
 * Carries a plan's counters, state codes, flags and transfer record between memory, a dictionary
 * and a coder. The coder constructor and encodeWithCoder go through the fields in one shared
 * order, and a change to either must be repeated in the other. The dictionary form is found by key
 * and does not depend on order. Some flags are written as an unsigned 0 or 1 and others as
 * booleans, depending on the flag and the form; all of them are read back through boolValue.
 */
#include "engine/model/plans/TLBackupPlanProperties.h"

#include "engine/model/base/TLClassRegistry.h"
#include "engine/model/base/TLInfoFieldForms.h"
#include "engine/model/base/TLPropertyListValues.h"

TL_REGISTER_CODING_CLASS(TLBackupPlanProperties)

using namespace TLPropertyListValues;
using TLInfoFieldForms::formValue;
using TLInfoFieldForms::insertFormValue;

namespace {

// An unsigned 0 or 1, the form some flags take (see the header).
QVariant unsignedFlag(bool flag)
{
    // The u suffix matters: it makes the variant hold an unsigned int, where a plain 1 would make
    // it a signed one.
    return QVariant(flag ? 1u : 0u);
}

} // namespace

TLBackupPlanProperties::TLBackupPlanProperties() = default;

// Each value is fetched by key, so the pending figures can stand before the stored ones here
// although the coder form has them the other way round. Unlike the coder constructor, this one
// leaves no object without a transfer record.
TLBackupPlanProperties::TLBackupPlanProperties(const QVariantMap &d)
    : TLInfoObject(d),
      _creationDate(dateValue(d.value(BACKUPPLANPROPERTIES_CREATIONDATE))),
      _lastUpdateTime(dateValue(d.value(BACKUPPLANPROPERTIES_LASTUPDATETIME))),
      _scannedFiles(uint32Value(d.value(BACKUPPLANPROPERTIES_SCANNEDFILES))),
      _pendingFilesCount(uint32Value(d.value(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT))),
      _pendingFilesBytes(uint64Value(d.value(BACKUPPLANPROPERTIES_PENDINGFILESBYTES))),
      _storedFilesCount(uint32Value(d.value(BACKUPPLANPROPERTIES_STOREDFILESCOUNT))),
      _storedFilesBytes(uint64Value(d.value(BACKUPPLANPROPERTIES_STOREDFILESBYTES))),
      _storedFilesNoVersionCount(uint32Value(d.value(BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONCOUNT))),
      _storedFilesNoVersionBytes(uint64Value(d.value(BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONBYTES))),
      _deviceFreeSpace(uint64Value(d.value(BACKUPPLANPROPERTIES_DEVICEFREESPACE))),
      _scanState(uint32Value(d.value(BACKUPPLANPROPERTIES_SCANSTATE))),
      _backupState(uint32Value(d.value(BACKUPPLANPROPERTIES_BACKUPSTATE))),
      _pauseState(uint32Value(d.value(BACKUPPLANPROPERTIES_PAUSESTATE))),
      // Always a record, an empty one when the key is missing: clients read it unconditionally.
      _transferInfo(TLTransferInfo::transferInfoWithDictionary(dictionaryValue(d.value(BACKUPPLANPROPERTIES_TRANSFERINFO)))),
      _connected(boolValue(d.value(BACKUPPLANPROPERTIES_CONNECTED))),
      _backupPlanErrors(uint32Value(d.value(BACKUPPLANPROPERTIES_BACKUPPLANERRORS))),
      _reattachInProgress(boolValue(d.value(BACKUPPLANPROPERTIES_REATTACHINPROGRESS))),
      _isInconsistentBackup(boolValue(d.value(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP))),
      _individuallyPaused(boolValue(d.value(BACKUPPLANPROPERTIES_INDIVIDUALLYPAUSED))),
      _deviceDisconnectedCause(int32Value(d.value(BACKUPPLANPROPERTIES_DEVICEDISCONNECTEDCAUSE)))
{
}

TLBackupPlanProperties::TLBackupPlanProperties(TLCoder &coder) : TLInfoObject(coder)
{
    // Fields are read in the coder's order, which is the key order.
    _creationDate = dateValue(coder.decodeSafeField(BACKUPPLANPROPERTIES_CREATIONDATE));
    _lastUpdateTime = dateValue(coder.decodeSafeField(BACKUPPLANPROPERTIES_LASTUPDATETIME));
    _scannedFiles = uint32Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_SCANNEDFILES));
    // The stored figures must be read before the pending ones, because encodeWithCoder writes them
    // in that order. With a sequential coder, swapping the pairs would exchange the numbers
    // without any error, as their types are the same.
    _storedFilesCount = uint32Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_STOREDFILESCOUNT));
    // Byte totals are read as 64-bit and file counts as 32-bit. A total of 5,000,000,000 bytes is
    // already past the 32-bit limit of 4,294,967,295.
    _storedFilesBytes = uint64Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_STOREDFILESBYTES));
    _storedFilesNoVersionCount = uint32Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONCOUNT));
    _storedFilesNoVersionBytes = uint64Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONBYTES));
    _pendingFilesCount = uint32Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT));
    _pendingFilesBytes = uint64Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_PENDINGFILESBYTES));
    _deviceFreeSpace = uint64Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_DEVICEFREESPACE));
    // A null result leaves the transfer record unset, so code that uses a decoded object has to
    // test for it. The record is held by value, hence the move out of the pointer.
    if (std::unique_ptr<TLTransferInfo> info = coder.decodeCodableField<TLTransferInfo>(BACKUPPLANPROPERTIES_TRANSFERINFO))
        _transferInfo = std::move(*info);
    _connected = boolValue(coder.decodeSafeField(BACKUPPLANPROPERTIES_CONNECTED));
    _backupPlanErrors = uint32Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_BACKUPPLANERRORS));
    // The three state codes come after the connection flag and the error value in the coder form,
    // although the dictionary constructor lists them earlier.
    _scanState = uint32Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_SCANSTATE));
    _backupState = uint32Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_BACKUPSTATE));
    _pauseState = uint32Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_PAUSESTATE));
    _reattachInProgress = boolValue(coder.decodeSafeField(BACKUPPLANPROPERTIES_REATTACHINPROGRESS));
    // This flag and the next arrive as unsigned numbers from a keyed coder and as booleans from a
    // sequential one; boolValue is applied in both cases, so no check of the coder's kind is
    // needed here.
    _isInconsistentBackup = boolValue(coder.decodeSafeField(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP));
    _individuallyPaused = boolValue(coder.decodeSafeField(BACKUPPLANPROPERTIES_INDIVIDUALLYPAUSED));
    // Read as a signed number, unlike the state codes above, so a negative value is kept.
    _deviceDisconnectedCause = int32Value(coder.decodeSafeField(BACKUPPLANPROPERTIES_DEVICEDISCONNECTEDCAUSE));
}

QString TLBackupPlanProperties::className() const
{
    return QStringLiteral("TLBackupPlanProperties");
}

// Makes one call per field whatever the values are, so the sequence is the same for every object.
// The coder constructor depends on that.
void TLBackupPlanProperties::encodeWithCoder(TLCoder &coder) const
{
    TLInfoObject::encodeWithCoder(coder);
    // An unset date still gets its call, whereas toDictionary leaves its key out.
    coder.encodeField(BACKUPPLANPROPERTIES_CREATIONDATE, formValue(_creationDate));
    coder.encodeField(BACKUPPLANPROPERTIES_LASTUPDATETIME, formValue(_lastUpdateTime));
    coder.encodeField(BACKUPPLANPROPERTIES_SCANNEDFILES, _scannedFiles);
    coder.encodeField(BACKUPPLANPROPERTIES_STOREDFILESCOUNT, _storedFilesCount);
    coder.encodeField(BACKUPPLANPROPERTIES_STOREDFILESBYTES, QVariant::fromValue(_storedFilesBytes));
    coder.encodeField(BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONCOUNT, _storedFilesNoVersionCount);
    coder.encodeField(BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONBYTES, QVariant::fromValue(_storedFilesNoVersionBytes));
    coder.encodeField(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT, _pendingFilesCount);
    coder.encodeField(BACKUPPLANPROPERTIES_PENDINGFILESBYTES, QVariant::fromValue(_pendingFilesBytes));
    coder.encodeField(BACKUPPLANPROPERTIES_DEVICEFREESPACE, QVariant::fromValue(_deviceFreeSpace));
    // The coder takes a pointer, so the held record is passed by address and a missing one as
    // nullptr. The call is made in both cases to keep the field's place in the sequence.
    coder.encodeCodableField(BACKUPPLANPROPERTIES_TRANSFERINFO, _transferInfo ? &*_transferInfo : nullptr);
    coder.encodeField(BACKUPPLANPROPERTIES_CONNECTED, _connected);
    coder.encodeField(BACKUPPLANPROPERTIES_BACKUPPLANERRORS, _backupPlanErrors);
    coder.encodeField(BACKUPPLANPROPERTIES_SCANSTATE, _scanState);
    coder.encodeField(BACKUPPLANPROPERTIES_BACKUPSTATE, _backupState);
    coder.encodeField(BACKUPPLANPROPERTIES_PAUSESTATE, _pauseState);
    // Written as a number under either kind of coder, so it stays outside the keyed test below.
    coder.encodeField(BACKUPPLANPROPERTIES_REATTACHINPROGRESS, unsignedFlag(_reattachInProgress));
    // Under a keyed coder these two go as unsigned 0 or 1; sequentially as booleans.
    const bool keyed = coder.allowsKeyedCoding();
    coder.encodeField(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP,
                      keyed ? unsignedFlag(_isInconsistentBackup) : QVariant(_isInconsistentBackup));
    coder.encodeField(BACKUPPLANPROPERTIES_INDIVIDUALLYPAUSED,
                      keyed ? unsignedFlag(_individuallyPaused) : QVariant(_individuallyPaused));
    coder.encodeField(BACKUPPLANPROPERTIES_DEVICEDISCONNECTEDCAUSE, _deviceDisconnectedCause);
}

// The mask flag goes to the base class and to the transfer record; the fields written directly
// here come out the same with or without it.
QVariantMap TLBackupPlanProperties::toDictionary(bool mask) const
{
    QVariantMap d = TLInfoObject::toDictionary(mask);
    insertFormValue(d, BACKUPPLANPROPERTIES_CREATIONDATE, formValue(_creationDate));
    insertFormValue(d, BACKUPPLANPROPERTIES_LASTUPDATETIME, formValue(_lastUpdateTime));
    // Counters are inserted even when they are 0, so among the fields written here just the two
    // dates and the transfer record can be missing.
    d.insert(BACKUPPLANPROPERTIES_SCANNEDFILES, _scannedFiles);
    d.insert(BACKUPPLANPROPERTIES_STOREDFILESCOUNT, _storedFilesCount);
    d.insert(BACKUPPLANPROPERTIES_STOREDFILESBYTES, QVariant::fromValue(_storedFilesBytes));
    d.insert(BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONCOUNT, _storedFilesNoVersionCount);
    d.insert(BACKUPPLANPROPERTIES_STOREDFILESNOVERSIONBYTES, QVariant::fromValue(_storedFilesNoVersionBytes));
    d.insert(BACKUPPLANPROPERTIES_PENDINGFILESCOUNT, _pendingFilesCount);
    d.insert(BACKUPPLANPROPERTIES_PENDINGFILESBYTES, QVariant::fromValue(_pendingFilesBytes));
    d.insert(BACKUPPLANPROPERTIES_DEVICEFREESPACE, QVariant::fromValue(_deviceFreeSpace));
    // Absence does not survive a round trip: with no record the key is left out, and the
    // dictionary constructor then creates an empty record.
    if (_transferInfo)
        d.insert(BACKUPPLANPROPERTIES_TRANSFERINFO, _transferInfo->toDictionary(mask));
    d.insert(BACKUPPLANPROPERTIES_CONNECTED, _connected);
    d.insert(BACKUPPLANPROPERTIES_BACKUPPLANERRORS, _backupPlanErrors);
    d.insert(BACKUPPLANPROPERTIES_SCANSTATE, _scanState);
    d.insert(BACKUPPLANPROPERTIES_BACKUPSTATE, _backupState);
    d.insert(BACKUPPLANPROPERTIES_PAUSESTATE, _pauseState);
    // The flag types differ from those of a keyed coder. With all three flags set, the dictionary
    // holds 1, true and true, a keyed coder gets 1, 1 and 1, and a sequential coder gets 1, true
    // and true. Code that compares variant types has to allow for this.
    d.insert(BACKUPPLANPROPERTIES_REATTACHINPROGRESS, unsignedFlag(_reattachInProgress));
    d.insert(BACKUPPLANPROPERTIES_ISINCONSISTENTBACKUP, _isInconsistentBackup);
    d.insert(BACKUPPLANPROPERTIES_INDIVIDUALLYPAUSED, _individuallyPaused);
    d.insert(BACKUPPLANPROPERTIES_DEVICEDISCONNECTEDCAUSE, _deviceDisconnectedCause);
    return d;
}

std::unique_ptr<TLInfoObject> TLBackupPlanProperties::copy() const
{
    // The C++ copy keeps the identifier and duplicates the transfer record, since that is held by
    // value; replacing the record in the copy leaves the original as it was.
    return std::make_unique<TLBackupPlanProperties>(*this);
}
