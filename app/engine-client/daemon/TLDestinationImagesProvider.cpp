/*
 * Finds a picture for a plan's destination and keeps volume icons on disk under the plan's
 * identifier. A lookup goes from the panel to the cache file to the mounted folder's icon, and an
 * icon found there is written back, so the next lookup ends at the cache. Reading, writing and
 * purging share one naming rule, the plain identifier plus ".tiff". Writing and purging work
 * relative to an opened folder descriptor, not by full path.
 */
#include "app/engine-client/daemon/TLDestinationImagesProvider.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDeviceUIProtocol.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"
#include "platform/fs/AtomicWrite.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>
#include <QStyle>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kSetImageMethod = QStringLiteral("-[TLDestinationImagesProvider setImage:withId:]");
constexpr int kIconSide = 128;

void logError(const QString &method, const QString &text)
{
    platform::Logger::instance().error(__LINE__, QString(), method, text);
}

// Opens the cache folder without following a link, making it (0700) when `make`; -1 when it
// is missing or cannot be opened.
int openCacheFolder(bool make)
{
    const QByteArray folder = QFile::encodeName(TLDestinationImagesProvider::cacheFolder());
    if (make) {
        // Makes the parents only; the last folder is left to mkdir so that it starts out with mode
        // 0700.
        QDir().mkpath(QFileInfo(QFile::decodeName(folder)).path());
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return -1;
    }
    // O_NOFOLLOW makes the open fail when the last path component is a link. The fchmod after it
    // also closes a folder that already existed with wider permissions.
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && make)
        ::fchmod(fd, 0700);
    return fd;
}

} // namespace

TLDestinationImagesProvider &TLDestinationImagesProvider::sharedInstance()
{
    static TLDestinationImagesProvider instance;
    return instance;
}

QString TLDestinationImagesProvider::cacheFolder()
{
    const QString folder = NSCommonTolvaneLocations::tolvanePennantUserDestinationImages();
    // Only a leading tilde for the current user is expanded: with the home /home/u, "~/Images"
    // becomes "/home/u/Images", while "~other/Images" is returned as it stands.
    if (folder == QLatin1StringView("~") || folder.startsWith(QLatin1StringView("~/")))
        return QDir::homePath() + folder.mid(1);
    return folder;
}

bool TLDestinationImagesProvider::isPlainIdentifier(const QString &imageId)
{
    // A slash would lead out of the folder, and a zero character would cut the name short in the C
    // calls.
    return !imageId.isEmpty() && imageId != QLatin1StringView(".") && imageId != QLatin1StringView("..") &&
           !imageId.contains(u'/') && !imageId.contains(QChar(0));
}

QString TLDestinationImagesProvider::imagePathForId(const QString &imageId)
{
    TL_PARAMETER_ASSERT_TEXT(!imageId.isNull(), "imageId");
    if (!isPlainIdentifier(imageId)) {
        logError(QStringLiteral("-[TLDestinationImagesProvider(TLDestinationImagesProviderPrivate) imagePathForId:]"),
                 TLFormat::format(QStringLiteral("Not a plain identifier: %@"), imageId));
        return QString();
    }
    return cacheFolder() + u'/' + imageId + QStringLiteral(".tiff");
}

QImage TLDestinationImagesProvider::workspaceIconForFile(const QString &path)
{
    // Styles and pixmaps need the widget application, so a process with only a QCoreApplication
    // gets a null image here.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return QImage();
    QIcon icon = QFileIconProvider().icon(QFileInfo(path));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    return icon.isNull() ? QImage() : icon.pixmap(QSize(kIconSide, kIconSide)).toImage();
}

QImage TLDestinationImagesProvider::imageForBackupPlan(const TLBackupPlanInfo &backupPlan)
{
    // A device with a panel path loads its panel (the external drive's from TolvaneKit's
    // resources); a panel that cannot be loaded is logged and gives no picture of its own.
    TLDeviceUIProtocol *ui = nullptr;
    std::unique_ptr<TLGenericDevice> device = TLDevicesFactory::sharedInstance().instanceFromDictionary(backupPlan.deviceInfo());
    // The panel is asked for only when the device names one; otherwise ui stays null and the cache
    // and the volume icon decide.
    if (device && !device->UIPluginPath().isEmpty())
        ui = device->deviceUI();
    return imageForBackupPlan(backupPlan, ui);
}

QImage TLDestinationImagesProvider::imageForBackupPlan(const TLBackupPlanInfo &backupPlan, TLDeviceUIProtocol *deviceUI)
{
    // A panel with its own picture skips the cache altogether, so nothing is read or written for
    // it.
    if (!deviceUI || !deviceUI->hasCustomImage()) {
        QImage cached = imageWithId(backupPlan.id());
        if (!cached.isNull())
            return cached;
        const QString mountPath = backupPlan.deviceInfo().value(QString(TLDeviceMountPath)).toString();
        // Fails once the volume has gone; by then only a picture cached earlier can answer.
        if (!mountPath.isEmpty() && QFileInfo(mountPath).isDir()) {
            ++_workspaceRequests;
            const QImage icon = workspaceIconForFile(mountPath);
            if (!icon.isNull()) {
                // The result is not needed: if the icon cannot be cached it is still returned, and
                // the next call asks for it again.
                setImage(icon, backupPlan.id());
                return icon;
            }
        }
    }
    return deviceUI ? deviceUI->deviceImage() : QImage();
}

QImage TLDestinationImagesProvider::imageWithId(const QString &imageId) const
{
    TL_PARAMETER_ASSERT_TEXT(!imageId.isNull(), "imageId != nil");
    const QString path = imagePathForId(imageId);
    if (path.isEmpty())
        return QImage();
    QImageReader reader(path, "tiff");
    return reader.read();
}

bool TLDestinationImagesProvider::setImage(const QImage &image, const QString &imageId)
{
    TL_PARAMETER_ASSERT_TEXT(!image.isNull(), "image != nil");
    TL_PARAMETER_ASSERT_TEXT(!imageId.isNull(), "imageId != nil");
    const QString path = imagePathForId(imageId);
    if (path.isEmpty())
        return false;
    QByteArray tiff;
    {
        QBuffer buffer(&tiff);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        // A failed write may leave part of a picture in the buffer; clearing it lets the one
        // emptiness test below catch this too.
        if (!writer.write(image))
            tiff.clear();
    }
    if (tiff.isEmpty()) {
        logError(kSetImageMethod, QStringLiteral("Unable to obtain tiff representation"));
        return false;
    }
    const int folder = openCacheFolder(true);
    // When the folder cannot be opened its errno takes the place of the write's result, so both
    // failures reach the same log line.
    const int result = folder < 0 ? errno
                                  : platform::fs::writeAtomically(folder, QFile::encodeName(imageId + QStringLiteral(".tiff")),
                                                                  tiff, 0600, platform::fs::AtomicPlacement::Replace);
    if (folder >= 0)
        ::close(folder);
    if (result != 0) {
        logError(kSetImageMethod,
                 TLFormat::format(QStringLiteral("Unable to write image to path %@. Image size is %d"), path,
                                  static_cast<int>(tiff.size())));
        return false;
    }
    return true;
}

void TLDestinationImagesProvider::purgeNotNeededImagesUsingIds(const QStringList &ids)
{
    // Held as encoded bytes because readdir returns bytes. With an empty list nothing is kept, and
    // every file and link in the folder goes.
    QSet<QByteArray> kept;
    for (const QString &id : ids) {
        if (isPlainIdentifier(id))
            kept.insert(QFile::encodeName(id + QStringLiteral(".tiff")));
    }
    const int folder = openCacheFolder(false);
    if (folder < 0)
        return;
    // On success the listing owns the descriptor and closedir closes it; only a failed fdopendir
    // leaves it to be closed here.
    DIR *listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return;
    }
    // Names are gathered first and removed afterwards, as POSIX does not say how a listing behaves
    // when entries go while it is being read.
    QList<QByteArray> doomed;
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || kept.contains(name))
            continue;
        struct stat status {};
        // Only files and links go; a link is removed itself, never followed.
        if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(status.st_mode))
            doomed.append(name);
    }
    for (const QByteArray &name : doomed)
        ::unlinkat(folder, name.constData(), 0);
    ::closedir(listing);
}
