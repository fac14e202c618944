/*
 * Turns drive operations into service packets and the replies into values, status codes and error
 * maps. Password operations read the drive's security block first, derive a key from its salt and
 * iteration count, and send the key instead of the password. Hints, labels and derivation
 * parameters are changed by reading a whole block, replacing fields and writing it back. Commands
 * pass through run(), which reports only whether the exchange worked, or through runA(), which
 * also turns a bad drive status into -1, so the meaning of a returned 0 depends on the path.
 */
#include "app/drives/client/KVInfoController.h"

#include "app/drives/client/AttachedDiskRecord.h"
#include "app/drives/client/DriveErrors.h"
#include "app/drives/client/DriveRequests.h"
#include "app/drives/client/DriveStatus.h"
#include "drive-service/common/PacketHeader.h"
#include "drive-service/common/PacketTypes.h"
#include "platform/core/Logger.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <optional>

using namespace hvapp;
using namespace hvdm::packet;

namespace {

// Kept for the life of the process once made (reachable, so never reported as a leak).
std::atomic<KVInfoController *> sharedController{nullptr};

// The drive's status: the low byte of the result word.
bool statusGood(std::int32_t word) { return (std::uint32_t(word) & 0xFF) == 0; }

} // namespace

// Gives a controller only when both connections are up; otherwise the half-made one is destroyed
// and the caller gets null.
std::unique_ptr<KVInfoController> KVInfoController::create()
{
    std::unique_ptr<KVInfoController> controller(new KVInfoController());
    if (controller->_connection.OpenServerConnection() != 0) {
        KLOG_ERROR(QStringLiteral("server is not up"));
        return nullptr;
    }
    return controller;
}

// Other threads get null until the main thread has made the controller. A failed attempt is not
// remembered, so the next call on the main thread tries again. With creation kept to one thread,
// two controllers cannot be made in a race.
KVInfoController *KVInfoController::shared()
{
    if (KVInfoController *made = sharedController.load(std::memory_order_acquire))
        return made;
    // Made on the main thread only: its event connection is read there.
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return nullptr;
    std::unique_ptr<KVInfoController> made = create();
    if (!made)
        return nullptr;
    // The release store pairs with the acquire load above: a thread that sees the pointer also
    // sees the finished controller. Ownership is given up on return, so the controller is not
    // deleted here.
    sharedController.store(made.get(), std::memory_order_release);
    return made.release();
}

// Returns the result of the exchange alone: a drive that answers with status 2 still gives 0, and
// only *word and the error entries show it. *reply is filled in that case too, so callers check
// the word before they use the payload.
int KVInfoController::run(const char *operation, const QByteArray &request, QVariantMap &error, std::int32_t *word,
                          QByteArray *reply)
{
    int result = EINVAL;
    QByteArray answer;
    // An empty request has no header to take a type from, so it fails with EINVAL before it
    // reaches the connection.
    if (request.isEmpty()) {
        KVInfoConnection::setExchangeFailure(&error, result);
    } else {
        // The reply has to carry the request's own type, and that type also fixes its size.
        const std::uint32_t type = hvdm::PacketHeader::read(request.constData()).type;
        result = _connection.exchange(request, type, fixedReplySize(type), &answer, KVInfoConnection::ReplySize::Exactly,
                                      &error);
    }
    *word = result == 0 ? replyResult(answer) : -1;
    if (result != 0 || !statusGood(*word))
        KLOG_ERROR(scsiErrorLine(QString::fromLatin1(operation), result, *word));
    if (reply && result == 0)
        *reply = answer;
    return result;
}

// Folds both kinds of failure into -1: a time-out and a drive status of 2 look alike in the return
// value, and the details are left in error.
int KVInfoController::runA(const char *operation, const QByteArray &request, QVariantMap &error, QByteArray *reply)
{
    std::int32_t word = -1;
    const int result = run(operation, request, error, &word, reply);
    return result == 0 && statusGood(word) ? 0 : -1;
}

// Passwords.

int KVInfoController::keyParametersforBSDName(const QString &bsdName, PasswordParameters &parameters,
                                              QVariantMap &error)
{
    HandyStoreBlock block{};
    const int read = ReadHandyStoreSecurityDataBlockforBSDName(bsdName, block, error);
    // After a failed read the block is still all zeros. The first argument keeps those zeros from
    // being taken for an invalid block on the drive, which would bring in the defaults.
    switch (keyParameters(read == 0, block, parameters)) {
    case KeyParametersSource::ReadFailed:
        // The block may hold another salt: a key from the defaults would lock the drive for good.
        return -1;
    case KeyParametersSource::Defaults: {
        // Stored, so that every later derivation for this drive uses them. Should the write fail,
        // the next read finds the block as it was and again takes the defaults.
        QVariantMap writeError;
        // The write reports into a map of its own, so that a failure here does not appear in the
        // caller's error beside a return of 0. If the block was valid, its other fields, such as
        // the hint, are kept.
        WriteHandyStoreSecurityDataBlockforBSDName(
            bsdName, withPasswordParameters(block, parameters.salt, parameters.iterations), writeError);
        return 0;
    }
    case KeyParametersSource::Stored:
        return 0;
    }
    // Reached only by a value outside the three cases, and treated like a failed read: no key is
    // derived.
    return -1;
}

// The caller's key is reset first, so no failure path leaves an earlier key in it. The same
// password gives the same key only while the drive's stored salt and iteration count stay the
// same.
int KVInfoController::CookPasswordforBSDName(const QString &bsdName, const QString &userpassword, DriveKey &retpassword,
                                             QVariantMap &error)
{
    retpassword = DriveKey();
    PasswordParameters parameters;
    if (keyParametersforBSDName(bsdName, parameters, error) != 0)
        return -1;
    const std::optional<DriveKey> key = derivePasswordKey(parameters.salt, parameters.iterations, userpassword);
    if (!key) {
        KLOG_ERROR(QStringLiteral("Could not derive a drive key: SHA-256 failed"));
        // The block read before this succeeded and left its good status in error; EIO replaces it,
        // so that the map agrees with the returned -1.
        KVInfoConnection::setExchangeFailure(&error, EIO);
        return -1;
    }
    retpassword = *key;
    return 0;
}

// Shared by setting, clearing and unlocking, which differ only in the packet type. Nothing is sent
// unless the key could be derived.
int KVInfoController::keyCommand(const char *operation, std::uint32_t type, const QString &bsdName,
                                 const QString &password, QVariantMap &error)
{
    DriveKey key;
    if (CookPasswordforBSDName(bsdName, password, key, error) != 0)
        return -1;
    QByteArray request = keyRequest(type, bsdName, key);
    const int result = runA(operation, request, error);
    // The request holds the key, so it is wiped once sent, whether or not the command succeeded.
    wipeDriveRequest(request);
    return result;
}

int KVInfoController::SetPasswordforBSDName(const QString &bsdName, const QString &password, QVariantMap &error)
{
    return keyCommand("SetPasswordforBSDName:password:error:", EARM, bsdName, password, error);
}

int KVInfoController::ClearPasswordforBSDName(const QString &bsdName, const QString &password, QVariantMap &error)
{
    return keyCommand("ClearPasswordforBSDName:password:error:", EDAR, bsdName, password, error);
}

int KVInfoController::UnlockDriveforBSDName(const QString &bsdName, const QString &password, QVariantMap &error)
{
    return keyCommand("UnlockDriveforBSDName:password:error:", EULC, bsdName, password, error);
}

int KVInfoController::ChangePasswordforBSDName(const QString &bsdName, const QString &oldPassword,
                                               const QString &newPassword, QVariantMap &error)
{
    PasswordParameters parameters;
    // Read once for both keys. The new password is derived with the salt and count already on the
    // drive, which are the ones a later unlock will read.
    if (keyParametersforBSDName(bsdName, parameters, error) != 0)
        return -1;
    const std::optional<DriveKey> oldKey = derivePasswordKey(parameters.salt, parameters.iterations, oldPassword);
    const std::optional<DriveKey> newKey = derivePasswordKey(parameters.salt, parameters.iterations, newPassword);
    // Both keys are needed before anything is sent; if either is missing, the drive keeps its old
    // password.
    if (!oldKey || !newKey) {
        KLOG_ERROR(QStringLiteral("Could not derive a drive key: SHA-256 failed"));
        KVInfoConnection::setExchangeFailure(&error, EIO);
        return -1;
    }
    QByteArray request = changePasswordRequest(bsdName, *oldKey, *newKey);
    const int result = runA("ChangePasswordforBSDName:oldPassword:newPassword:error:", request, error);
    wipeDriveRequest(request);
    return result;
}

// Needs no password and does not read the security block. The key value comes from the caller, and
// the request that carries it is wiped after use.
int KVInfoController::ResetDataEncryptionKeyforBSDName(const QString &bsdName, std::uint32_t key, QVariantMap &error)
{
    QByteArray request = resetKeyRequest(bsdName, key);
    const int result = runA("ResetDataEncryptionKeyforBSDName:Key:error:", request, error);
    wipeDriveRequest(request);
    return result;
}

// Block store.

int KVInfoController::readBlock(const char *operation, const QString &bsdName, std::uint32_t number,
                                HandyStoreBlock &buffer, QVariantMap &error)
{
    std::int32_t word = -1;
    QByteArray reply;
    const int result = run(operation, blockReadRequest(bsdName, number), error, &word, &reply);
    if (result != 0)
        return result;
    // Stricter than statusGood(): any non-zero word fails, so 0x00000100 gives -1 although its low
    // byte is 0. The caller's buffer is filled only on success.
    if (word != 0)
        return -1;
    buffer = replyBlock(reply);
    return 0;
}

int KVInfoController::writeBlock(const char *operation, const QString &bsdName, std::uint32_t number,
                                 const HandyStoreBlock &buffer, QVariantMap &error)
{
    std::int32_t word = -1;
    // The bytes go out as given, without a check of head or checksum, so the block must already be
    // sealed, as the with functions return it.
    const int result = run(operation, blockWriteRequest(bsdName, number, buffer), error, &word);
    if (result != 0)
        return result;
    return word != 0 ? -1 : 0;
}

int KVInfoController::ReadHandyStoreSecurityDataBlockforBSDName(const QString &bsdName, HandyStoreBlock &buffer,
                                                                QVariantMap &error)
{
    return readBlock("ReadHandyStoreSecurityDataBlockforBSDName:DataBuffer:error:", bsdName, kSecurityBlockNumber,
                     buffer, error);
}

// Replaces all 512 bytes, including the salt, iteration count and hint. To change one field, start
// from a block that was just read.
int KVInfoController::WriteHandyStoreSecurityDataBlockforBSDName(const QString &bsdName, const HandyStoreBlock &buffer,
                                                                 QVariantMap &error)
{
    return writeBlock("WriteHandyStoreSecurityDataBlockforBSDName:DataBuffer:error:", bsdName, kSecurityBlockNumber,
                      buffer, error);
}

int KVInfoController::ReadHandyStoreUserDataBlockforBSDName(const QString &bsdName, HandyStoreBlock &buffer,
                                                            QVariantMap &error)
{
    return readBlock("ReadHandyStoreUserDataBlockforBSDName:DataBuffer:error:", bsdName, kUserBlockNumber, buffer,
                     error);
}

// Labels are in a block of their own, so writing one leaves the password parameters and the hint
// alone.
int KVInfoController::WriteHandyStoreUserDataBlockforBSDName(const QString &bsdName, const HandyStoreBlock &buffer,
                                                             QVariantMap &error)
{
    return writeBlock("WriteHandyStoreUserDataBlockforBSDName:DataBuffer:error:", bsdName, kUserBlockNumber, buffer,
                      error);
}

// An invalid block gives 0 with an empty salt, while a failed read gives its error, also with an
// empty salt. In both cases iterations keeps the caller's value. Unlike keyParametersforBSDName(),
// this neither falls back to defaults nor writes to the drive.
int KVInfoController::GetPasswordParametersforBSDName(const QString &bsdName, QString &salt, std::uint32_t &iterations)
{
    QVariantMap error;
    HandyStoreBlock block{};
    const int read = ReadHandyStoreSecurityDataBlockforBSDName(bsdName, block, error);
    const std::optional<PasswordParameters> stored = read == 0 ? readPasswordParameters(block) : std::nullopt;
    if (!stored) {
        salt.clear();
        return read;
    }
    salt = stored->salt;
    iterations = stored->iterations;
    return 0;
}

// Later keys for this drive are derived from what is stored here, so a change made while a
// password is set makes that password yield a different key.
int KVInfoController::setPasswordParametersforBSDName(const QString &bsdName, const QString &salt,
                                                      std::uint32_t iterations)
{
    QVariantMap error;
    HandyStoreBlock block{};
    if (const int read = ReadHandyStoreSecurityDataBlockforBSDName(bsdName, block, error))
        return read;
    return WriteHandyStoreSecurityDataBlockforBSDName(bsdName, withPasswordParameters(block, salt, iterations), error);
}

// An invalid block also gives 0 and leaves hint untouched, so a caller that must tell this apart
// passes in a known value.
int KVInfoController::GetPasswordHintforBSDName(const QString &bsdName, QString &hint)
{
    QVariantMap error;
    HandyStoreBlock block{};
    if (const int read = ReadHandyStoreSecurityDataBlockforBSDName(bsdName, block, error))
        return read;
    if (const std::optional<QString> stored = readPasswordHint(block))
        hint = *stored;
    return 0;
}

// The hint shares its block with the salt and iteration count. Starting from the block just read
// keeps them, and with them the keys derived from the password.
int KVInfoController::setPasswordHintforBSDName(const QString &bsdName, const QString &hint)
{
    QVariantMap error;
    HandyStoreBlock block{};
    if (const int read = ReadHandyStoreSecurityDataBlockforBSDName(bsdName, block, error))
        return read;
    return WriteHandyStoreSecurityDataBlockforBSDName(bsdName, withPasswordHint(block, hint), error);
}

// With an invalid block the result is 0 and driveLabel keeps its value. A valid label with a
// character outside ASCII is read as empty and does replace it.
int KVInfoController::getDriveLabelFromHandyStoreForBSDName(const QString &bsdName, QString &driveLabel)
{
    QVariantMap error;
    HandyStoreBlock block{};
    if (const int read = ReadHandyStoreUserDataBlockforBSDName(bsdName, block, error))
        return read;
    if (const std::optional<QString> stored = readDriveLabel(block))
        driveLabel = *stored;
    return 0;
}

// Changes only the stored label; SetDriveLabelforBSDName() sends its own request and does not
// touch this block. Of 40 ASCII characters the first 32 are kept.
int KVInfoController::setDriveLabelInHandyStoreforBSDName(const QString &bsdName, const QString &driveLabel)
{
    QVariantMap error;
    HandyStoreBlock block{};
    if (const int read = ReadHandyStoreUserDataBlockforBSDName(bsdName, block, error))
        return read;
    return WriteHandyStoreUserDataBlockforBSDName(bsdName, withDriveLabel(block, driveLabel), error);
}

// Configuration.

int KVInfoController::SetDriveLabelforBSDName(const QString &bsdName, const QString &label1, const QString &label2,
                                              QVariantMap &error)
{
    Q_UNUSED(label2);
    return runA("SetDriveLabelforBSDName:label1:label2:error:", labelRequest(bsdName, label1), error);
}

int KVInfoController::SetDisplayModeforBSDName(const QString &bsdName, bool invert, QVariantMap &error)
{
    return runA("SetDisplayModeforBSDName:invert:error:", byteSettingRequest(SDMO, bsdName, invert ? 1 : 0), error);
}

int KVInfoController::GetDisplayModeforBSDName(const QString &bsdName, int &invert, QVariantMap &error)
{
    QByteArray reply;
    const int result = runA("GetDisplayModeforBSDName:invert:error:", queryRequest(GDMO, bsdName), error, &reply);
    // Any non-zero byte counts as inverted, so 0x80 also gives 1. When the call fails, invert
    // keeps the caller's value.
    if (result == 0)
        invert = replyByte(reply) != 0 ? 1 : 0;
    return result;
}

// timer is an index that is converted to minutes for the drive. The returned 0 says only that the
// service answered; a refusal by the drive shows in the "SCSIStatus" entry of error.
int KVInfoController::ConfigSetSleepTimerforBSDName(const QString &bsdName, int timer, QVariantMap &error)
{
    KLOG_INFO(QStringLiteral("********* ConfigSetSleepTimerforBSDName"));
    std::int32_t word = -1;
    return run("ConfigSetSleepTimerforBSDName:timer:error:", byteSettingRequest(SSLT, bsdName, sleepTimerMinutes(timer)),
               error, &word);
}

int KVInfoController::ConfigGetSleepTimerforBSDName(const QString &bsdName, int &timer, QVariantMap &error)
{
    std::int32_t word = -1;
    QByteArray reply;
    const int result = run("ConfigGetSleepTimerforBSDName:timer:error:", queryRequest(GSLT, bsdName), error, &word, &reply);
    // Unlike the other getters here, this one overwrites its output on failure. A timer of 0
    // therefore has to be read together with the result and the status in error.
    timer = result == 0 && statusGood(word) ? sleepTimerIndex(replyByte(reply)) : 0;
    return result;
}

int KVInfoController::ConfigSetCDDeviceStateforBSDName(const QString &bsdName, int state, QVariantMap &error)
{
    KLOG_INFO(QStringLiteral("********* ConfigSetCDDeviceStateforBSDName"));
    std::int32_t word = -1;
    return run("ConfigSetCDDeviceStateforBSDName:state:error:",
               byteSettingRequest(SCDS, bsdName, virtualCDStateByte(state)), error, &word);
}

int KVInfoController::ConfigGetCDDeviceStateforBSDName(const QString &bsdName, int &state, QVariantMap &error)
{
    std::int32_t word = -1;
    QByteArray reply;
    const int result = run("ConfigGetCDDeviceStateforBSDName:state:error:", queryRequest(GCDS, bsdName), error, &word,
                           &reply);
    // If the drive refuses, state keeps the caller's value although the function returns 0.
    if (result == 0 && statusGood(word))
        state = replyByte(reply);
    return result;
}

int KVInfoController::ConfigIsCDDisableSupportedforBSDName(const QString &bsdName, int &state, QVariantMap &error)
{
    std::int32_t word = -1;
    QByteArray reply;
    const int result = run("ConfigIsCDDisableSupportedforBSDName:state:error:", queryRequest(CDDS, bsdName), error,
                           &word, &reply);
    if (result == 0 && statusGood(word))
        state = replyByte(reply);
    return result;
}

// Attached drives.

int KVInfoController::attachedDiskInfo(QVariantMap &info, const QString &key)
{
    QList<QByteArray> records;
    if (const int error = _connection.GetAttachedDiskRecords(&records))
        return error;
    // The map is added to, not cleared: drives that have gone stay in it unless the caller passes
    // an empty one. Two records with the same key value leave one entry, the later of the two.
    for (const QByteArray &bytes : records) {
        const QVariantMap record = attachedDiskRecord(bytes.constData());
        info.insert(record.value(key).toString(), record);
    }
    return 0;
}

int KVInfoController::GetAttachedDiskInfo(QVariantMap &info)
{
    return attachedDiskInfo(info, QStringLiteral("deviceBSDName"));
}

int KVInfoController::GetAttachedDiskInfoSerialNumber(QVariantMap &info)
{
    return attachedDiskInfo(info, QStringLiteral("deviceSerialNumber"));
}

// Keeps a listing for other threads to read. Nothing here refreshes it, so it is as current as the
// last call.
void KVInfoController::setFAttachedDiskInfo(const QVariantMap &info)
{
    std::lock_guard lock(_attachedDiskInfoMutex);
    _fAttachedDiskInfo = info;
}

// Returns a copy, so the caller can go on using it after the lock is released and another thread
// has set a new listing.
QVariantMap KVInfoController::fAttachedDiskInfo() const
{
    std::lock_guard lock(_attachedDiskInfoMutex);
    return _fAttachedDiskInfo;
}

// Status and diagnostics.

int KVInfoController::GetEncryptionStatusforBSDName(const QString &bsdName, QVariantMap &userInfo, QVariantMap &error)
{
    std::int32_t word = -1;
    QByteArray reply;
    const QString operation = QStringLiteral("GetEncryptionStatusforBSDName:userInfo:error: for %1").arg(bsdName);
    // The converted text is a temporary that lives until the end of this full expression, so the
    // pointer stays valid for the whole call.
    const int result = run(operation.toUtf8().constData(), securityStatusRequest(bsdName), error, &word, &reply);
    // A failed exchange is decoded as an empty reply and its "SecurityState" is then overwritten,
    // so a state from an earlier call cannot remain in userInfo. A reply with a bad drive status
    // goes through the normal decoding.
    QVariantMap status = securityStatusDictionary(result == 0 ? reply : QByteArray());
    if (result != 0)
        status.insert(QStringLiteral("SecurityState"), int(SEC_STAT_NotAvailable));
    // Merged key by key: entries of userInfo that the status does not name are left alone.
    for (auto it = status.cbegin(); it != status.cend(); ++it)
        userInfo.insert(it.key(), it.value());
    return result;
}

// As with the other two test commands below, 0 means that the exchange worked. Whether the drive
// accepted the command is in the status entry of error.
int KVInfoController::DiagnosticShortTestforBSDName(const QString &bsdName, QVariantMap &error)
{
    std::int32_t word = -1;
    return run("DiagnosticShortTestforBSDName:error:", queryRequest(DSST, bsdName), error, &word);
}

int KVInfoController::DiagnosticExtendedTestforBSDName(const QString &bsdName, QVariantMap &error)
{
    std::int32_t word = -1;
    return run("DiagnosticExtendedTestforBSDName:error:", queryRequest(DEST, bsdName), error, &word);
}

int KVInfoController::DiagnosticAbortTestforBSDName(const QString &bsdName, QVariantMap &error)
{
    std::int32_t word = -1;
    return run("DiagnosticAbortTestforBSDName:error:", queryRequest(DABT, bsdName), error, &word);
}

int KVInfoController::DiagnosticGetSmartDataforBSDName(const QString &bsdName, QVariantMap &dataDict, QVariantMap &error)
{
    std::int32_t word = -1;
    QByteArray reply;
    const int result = run("DiagnosticGetSmartDataforBSDName:dataDict:error:", queryRequest(DGSD, bsdName), error, &word,
                           &reply);
    if (result == 0 && statusGood(word)) {
        // One byte holds two values: 0xF4 gives progress 4 and state 15. In the ATA self-test
        // status the low four bits count the tenths still to run, so progress falls towards 0.
        const std::uint8_t execution = selfTestExecutionStatus(reply);
        dataDict.insert(QStringLiteral("progress"), int(execution & 0x0F));
        dataDict.insert(QStringLiteral("state"), int(execution >> 4));
    }
    return result;
}

int KVInfoController::DiagnosticGetSmartStatusforBSDName(const QString &bsdName, QVariantMap &dataDict,
                                                         QVariantMap &error)
{
    std::int32_t word = -1;
    QByteArray reply;
    const int result = run("DiagnosticGetSmartStatusforBSDName:dataDict:error:", queryRequest(DGSS, bsdName), error,
                           &word, &reply);
    // Without a good status dataDict is not touched, so a value from an earlier call may still be
    // in it.
    if (result == 0 && statusGood(word)) {
        const std::uint16_t value = smartStatus(reply);
        KLOG_INFO(QStringLiteral("Smart Status vlaue = %1\n").arg(QString::number(value, 16).toUpper()));
        dataDict.insert(QStringLiteral("SmartStatus"), int(value));
    }
    return result;
}

int KVInfoController::GetDiskLogSenseDataforBSDName(const QString &bsdName)
{
    // LOG SENSE, current cumulative values of page 0x10 (self-test results), 404 bytes.
    static const char kLogSense[] = {0x4D, 0x00, 0x50, 0x00, 0x00, 0x00, 0x00, 0x01, char(0x94), 0x00};
    // Byte 2 of the command, 0x50, is page control 1 in the top two bits (0x40) plus page 0x10.
    // Bytes 7 and 8 are the length, most significant first: 0x01 and 0x94 make 256 + 148 = 404,
    // which has to agree with the transfer length passed here.
    const QByteArray request =
        passThroughRequest(bsdName, QByteArray(kLogSense, sizeof kLogSense), kPassThroughFromDrive, 404);
    if (request.isEmpty())
        return EINVAL;
    // The reply is read in full, which keeps the connection in step, but its data is not handed
    // out. With no error map given either, the caller learns only whether the exchange worked. The
    // "SCSI" type gives it the longer pass-through bound.
    return _connection.exchange(request, SCSI, kPassThroughReplySize, nullptr, KVInfoConnection::ReplySize::Announced);
}
