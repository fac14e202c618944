/*
 * Lets the user pick a backup folder on a local disk and checks that it will serve. The disk kind
 * and role given to the constructor steer the rest: which slot the button calls, which keys are
 * written and how deep validateSettings goes. Its checks run from cheap to costly: text and
 * versions, then existence and disk, then a probe file written on a worker thread. Folder text and
 * _mountPath belong together; the chooser and awakeFromNib set both, while setDeviceSettings takes
 * each from its own key.
 */
#include "plugins/setup/common/TLLocalDiskController.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/files/NSCatFileManager.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name is fixed, so a probe left behind by an earlier run is opened and emptied again, not
// joined by a second one. The leading dot keeps it out of ordinary listings.
const QString kProbeName = QStringLiteral(".TolvaneTmp");

// Takes the saved number instead of reading errno, which later calls may have changed by the time
// the message is built.
QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

TLLocalDiskController::TLLocalDiskController(const TLPanelBundle &bundle, Disk disk, Role role)
    : TLPanelController(bundle), _disk(disk), _role(role)
{
}

// The button has one name in every form, and the role decides which slot it reaches. The slots do
// the same today, but each gives a role its own entry point.
void TLLocalDiskController::connectOutlets(QWidget *)
{
    _destinationFolder = outlet<QLineEdit>("folderField");
    _keepUpVersions = outlet<QCheckBox>("keepUpVersionsBox");
    _numberOfVersions = outlet<QLineEdit>("numberOfVersionsField");
    _isSecure = outlet<QCheckBox>("isSecureBox");
    if (auto *choose = outlet<QPushButton>("chooseButton")) {
        switch (_role) {
        case Role::Add: connect(choose, &QPushButton::clicked, this, &TLLocalDiskController::onBackupFilesTo); break;
        case Role::Change: connect(choose, &QPushButton::clicked, this, &TLLocalDiskController::onChange); break;
        case Role::Reattach: connect(choose, &QPushButton::clicked, this, &TLLocalDiskController::onReattachFrom); break;
        }
    }
}

// Only the internal disk has a default folder, in the user's home; for an external disk the field
// stays as the form made it. It has to run before setDeviceSettings, which would otherwise lose a
// stored folder to this default.
void TLLocalDiskController::awakeFromNib()
{
    if (_disk != Disk::Internal || !_destinationFolder)
        return;
    const QString path = QDir::homePath() + QStringLiteral("/Tolvane Backups");
    // mkdir makes just the last level, which is enough because the home folder is its parent.
    if (!QFileInfo::exists(path))
        QDir().mkdir(path);
    _destinationFolder->setText(path);
    // Worked out after the folder has been made, so that the lookup can find it.
    _mountPath = NSCatFileManager::mountPathForFolder(path);
}

// Mount path and device GUID are left out while null, so a reader can tell "unknown" from a value.
QVariantMap TLLocalDiskController::deviceSettings() const
{
    QVariantMap settings;
    const QString folder = _destinationFolder ? _destinationFolder->text() : QString();
    // An empty field gives "", not a missing key.
    settings.insert(TLDeviceDestinationDirectory, folder.isNull() ? QStringLiteral("") : folder);
    if (!_mountPath.isNull())
        settings.insert(TLDeviceMountPath, _mountPath);
    settings.insert(TLDeviceKeepUpVersions, integerValue(_keepUpVersions));
    settings.insert(TLDeviceNumberOfVersions, integerValue(_numberOfVersions));
    settings.insert(TLDeviceIsSecure, integerValue(_isSecure));
    settings.insert(TLDeviceCreatorUID, _creatorUID);
    settings.insert(TLDeviceCreatorGID, _creatorGID);
    // An internal disk does not write a GUID, and setDeviceSettings does not take one for it
    // either.
    if (_disk == Disk::External && !_deviceGUID.isNull())
        settings.insert(TLDeviceDeviceGUID, _deviceGUID);
    // Marks newly added destinations; Change and Reattach do not write the key.
    if (_role == Role::Add)
        settings.insert(TLDeviceDoNotUseTolvanePathComponent, true);
    return settings;
}

// Takes over the keys that are present and leaves the rest. The mount path is believed as stored
// and not derived from the folder, so a dictionary with a new folder but no mount path keeps the
// old one.
void TLLocalDiskController::setDeviceSettings(const QVariantMap &settings)
{
    if (settings.contains(TLDeviceMountPath))
        _mountPath = settings.value(TLDeviceMountPath).toString();
    if (settings.contains(TLDeviceDestinationDirectory) && _destinationFolder)
        _destinationFolder->setText(settings.value(TLDeviceDestinationDirectory).toString());
    // Any number but 0 ticks the box, and a value that cannot be converted counts as 0.
    if (settings.contains(TLDeviceKeepUpVersions) && _keepUpVersions)
        _keepUpVersions->setChecked(settings.value(TLDeviceKeepUpVersions).toInt() != 0);
    if (settings.contains(TLDeviceNumberOfVersions) && _numberOfVersions)
        _numberOfVersions->setText(QString::number(settings.value(TLDeviceNumberOfVersions).toInt()));
    if (settings.contains(TLDeviceIsSecure) && _isSecure)
        _isSecure->setChecked(settings.value(TLDeviceIsSecure).toInt() != 0);
    if (settings.contains(TLDeviceCreatorUID))
        _creatorUID = settings.value(TLDeviceCreatorUID).toInt();
    if (settings.contains(TLDeviceCreatorGID))
        _creatorGID = settings.value(TLDeviceCreatorGID).toInt();
    if (_disk == Disk::External && settings.contains(TLDeviceDeviceGUID))
        _deviceGUID = settings.value(TLDeviceDeviceGUID).toString();
}

// Has to run before the other checks: a missing folder field reads as empty text and ends here,
// which is why the later steps may use _destinationFolder without testing it.
bool TLLocalDiskController::checkBase()
{
    const QString folder = _destinationFolder ? _destinationFolder->text() : QString();
    if (folder.isEmpty()) {
        KLOG_WARN(TLFormat::format(QStringLiteral("Destination folder \"%@\" doesn't exist"), folder));
        showAlert(QStringLiteral("No destination directory selected."),
                  QStringLiteral("You must select a destination directory before continuing."));
        return false;
    }
    return checkVersions(_keepUpVersions, _numberOfVersions,
                         _disk == Disk::External ? QStringLiteral("Invalid number of versions (%d)")
                                                 : QStringLiteral("Invalid number of version (%d)"));
}

// Needs a non-null _destinationFolder, which checkBase has made sure of. Existence is tested
// first, so that a mistyped path is reported as missing and not as being on the wrong disk.
bool TLLocalDiskController::checkExistenceAndDisk(bool allowDiskImage)
{
    const QString folder = _destinationFolder->text();
    // A plain file fails as well, while a link that leads to a folder passes, because isDir
    // follows links.
    if (!QFileInfo(folder).isDir()) {
        KLOG_WARN(TLFormat::format(QStringLiteral("Destination folder \"%@\" doesn't exist"), folder));
        showAlert(QStringLiteral("The selected destination doesn't exist."),
                  QStringLiteral("You must select an existing destination directory before continuing."));
        return false;
    }
    bool rightDisk = false;
    // A disk image can stand in for an external disk when the caller allows it. For an internal
    // disk the flag has no effect.
    if (_disk == Disk::External)
        rightDisk = NSCatFileManager::isOnExternalDisk(folder) || (allowDiskImage && NSCatFileManager::isInDiskImage(folder));
    else
        rightDisk = NSCatFileManager::isOnInternalDisk(folder);
    if (!rightDisk) {
        const bool external = _disk == Disk::External;
        KLOG_WARN(TLFormat::format(external ? QStringLiteral("Folder \"%@\" in not on the external bus.")
                                            : QStringLiteral("Folder \"%@\" in not on the internal bus."),
                                   folder));
        showAlert(QStringLiteral("The selected destination is invalid."),
                  external ? QStringLiteral("The destination you have selected is not located on an external hard disk. Please select another location.")
                           : QStringLiteral("The destination you have selected is not located on an internal hard disk. Please select another location."));
        return false;
    }
    return true;
}

// True for Add on either disk and for Change on an external one. Change on an internal disk is
// left with checkBase, and Reattach gets the existence and disk check without the probe.
bool TLLocalDiskController::runsFullChecks() const
{
    return _role == Role::Add || (_role == Role::Change && _disk == Disk::External);
}

bool TLLocalDiskController::validateSettings()
{
    if (!checkBase())
        return false;
    // The order of the two calls matters: the probe file is written only once the folder is known
    // to exist on the right kind of disk.
    if (runsFullChecks())
        return checkExistenceAndDisk(true) && checkReadableWritable(_destinationFolder->text());
    // The false refuses a disk image here, although Add and Change on an external disk accept one.
    if (_role == Role::Reattach)
        return checkExistenceAndDisk(false);
    // Only Change on an internal disk gets this far.
    return true;
}

// Tries the folder out instead of reading its permission bits, which say nothing of a read-only
// mount. A small file is opened for writing, opened again for reading and then removed. The file
// work runs through runBlocking, since a slow disk could hold up the window; logging and alerts
// wait until it is done.
bool TLLocalDiskController::checkReadableWritable(const QString &folder)
{
    enum class Outcome { Passed, WriteFailed, ReadFailed };
    // Filled by the lambda through a reference and read after runBlocking has returned. The error
    // numbers are kept apart, because a failed removal can come on top of a failed read.
    struct Probe {
        Outcome outcome = Outcome::Passed;
        int error = 0;
        int unlinkError = 0;
    } probe;
    const QString probePath = folder + QStringLiteral("/") + kProbeName;
    // System calls need the name in the file system's encoding. The array outlives the lambda, so
    // constData() stays valid throughout.
    const QByteArray path = QFile::encodeName(probePath);
    runBlocking([&] {
        // O_NOFOLLOW: a link of the probe's name (planted on a shared disk) is never written through.
        const int writer = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (writer < 0) {
            probe.outcome = Outcome::WriteFailed;
            // errno is saved before any other call can replace it. With no file opened there is
            // nothing to remove, so the lambda ends here.
            probe.error = errno;
            return false;
        }
        // Device and inode number together identify the opened file, whatever its name refers to
        // later. They are taken from the descriptor, before it is closed.
        struct stat opened {};
        const bool known = ::fstat(writer, &opened) == 0;
        ::close(writer);
        // The first descriptor was for writing only, so reading needs an open of its own. A
        // failure is noted without returning, because the probe still has to be removed.
        const int reader = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (reader < 0) {
            probe.outcome = Outcome::ReadFailed;
            probe.error = errno;
        } else {
            ::close(reader);
        }
        // Removed only while the name is still the file that was opened.
        struct stat now {};
        // If the name was opened as inode 41 and now stands for inode 57, the file is left alone;
        // so it is when fstat failed and there is nothing to compare. lstat looks at a link itself
        // and not at its target.
        if (known && ::lstat(path.constData(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
            if (::unlink(path.constData()) != 0)
                probe.unlinkError = errno;
        }
        return probe.outcome == Outcome::Passed;
    });
    const bool external = _disk == Disk::External;
    // A write failure is reported first and ends the method: the read was not tried in that case.
    if (probe.outcome == Outcome::WriteFailed) {
        KLOG_ERROR(TLFormat::format(external ? QStringLiteral("Open failed with error %d (%s) when checking write access for removable drive")
                                             : QStringLiteral("Open failed with error %d (%s) when checking write access for network share"),
                                    probe.error, errorText(probe.error)));
        showAlert(QStringLiteral("The selected destination is invalid."),
                  external ? QStringLiteral("The destination you have selected cannot be written. Please select another location or verify that the destination is not located on a read only media.")
                           : QStringLiteral("The folder you have selected cannot be written. Please select another location or verify if you have read rights on the folder or the folder is not located on a read only media."));
        return false;
    }
    // A probe that cannot be removed is logged but does not make the folder unfit, as reading and
    // writing are what is being tested.
    if (probe.unlinkError != 0)
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to unlink file %@ from share point %@. errno = %d. strerror = %s"), probePath,
                                    folder, probe.unlinkError, errorText(probe.unlinkError)));
    if (probe.outcome == Outcome::ReadFailed) {
        KLOG_ERROR(TLFormat::format(external ? QStringLiteral("Open failed with error %d (%s) when checking read access for removable drive")
                                             : QStringLiteral("Open failed with error %d (%s) when checking read access for network share"),
                                    probe.error, errorText(probe.error)));
        showAlert(QStringLiteral("The selected destination is invalid."),
                  external ? QStringLiteral("The destination you have selected cannot be read. Please select another location or verify if the destination is not located on a write only media.")
                           : QStringLiteral("The folder you have selected cannot be read. Please select another location or verify if you have write rights on the folder."));
        return false;
    }
    return true;
}

// Connected for Add. The three slots share openChooser, and the result arrives later in
// openPanelDidEnd.
void TLLocalDiskController::onBackupFilesTo()
{
    openChooser();
}

void TLLocalDiskController::onChange()
{
    openChooser();
}

void TLLocalDiskController::onReattachFrom()
{
    openChooser();
}

// Returns as soon as the dialog is up. The choice comes back through the finished signal, so code
// placed after open() would run before the user has picked anything.
void TLLocalDiskController::openChooser()
{
    QWidget *window = settingsView() ? settingsView()->window() : nullptr;
    auto *chooser = new QFileDialog(window);
    chooser->setObjectName(QStringLiteral("folderChooser"));
    // The dialog deletes itself on closing, so no pointer to it is kept.
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(Qt::WindowModal);
    chooser->setFileMode(QFileDialog::Directory);
    // Our own dialog, the same on every desktop, so that it can be driven as any other window.
    chooser->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    chooser->setLabelText(QFileDialog::Accept, bundle().localizedString(QStringLiteral("Select")));
    // With this as the context object the connection goes when the controller is destroyed, and a
    // late answer cannot reach it. The dialog is the sender, so it still exists while the lambda
    // reads it.
    connect(chooser, &QFileDialog::finished, this, [this, chooser](int result) {
        const QStringList chosen = chooser->selectedFiles();
        // Acceptance is passed on as 1 and anything else as 0. value(0) gives a null string for an
        // empty list, where indexing would go out of range.
        openPanelDidEnd(result == QDialog::Accepted ? 1 : 0, chosen.value(0));
    });
    chooser->open();
}

// Cancelling leaves folder and mount path as they were. Nothing is checked here; a folder on the
// wrong disk is turned away later by validateSettings.
void TLLocalDiskController::openPanelDidEnd(int returnCode, const QString &path)
{
    if (returnCode != 1 || !_destinationFolder)
        return;
    _destinationFolder->setText(path);
    // Derived from the text the field now holds, so that the mount path matches the folder
    // deviceSettings will write.
    _mountPath = NSCatFileManager::mountPathForFolder(_destinationFolder->text());
}
