/*
 * Keeps a registry of notices by name and posts them to the desktop notification service over
 * D-Bus. A notice has to be added before it can be posted; posting looks it up, turns its icon
 * into raw pixels and sends Notify without waiting. The id in the reply is stored under the
 * notice's identifier, so a later posting with that identifier replaces the earlier one on screen.
 * Without a bus connection, posting does nothing.
 */
#include "companions/agent/notices/TLDesktopNoticeCenter.h"

#include "platform/core/Logger.h"

#include <QBuffer>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QImage>
#include <QImageReader>

#include <optional>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The "image-data" hint: (iiibiiay) width, height, row stride, alpha, bits per sample, channels, bytes.
struct ImageData {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    // These three defaults describe RGBA8888, the format imageDataOf converts to, so it fills in
    // only the size, stride and bytes.
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray bytes;
};

// The order of the fields is the wire format. Both operators must follow the signature (iiibiiay),
// or the service would reject or misread the hint.
QDBusArgument &operator<<(QDBusArgument &argument, const ImageData &image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
             << image.channels << image.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ImageData &image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample >>
        image.channels >> image.bytes;
    argument.endStructure();
    return argument;
}

} // namespace

// The macro specializes a Qt template and must stand at global scope, which is why the unnamed
// namespace is closed and opened again around it.
Q_DECLARE_METATYPE(ImageData)

namespace {

// The icon's pixels, or nothing when the data is no readable image (capped like any outside picture).
std::optional<ImageData> imageDataOf(const QByteArray &tiff)
{
    if (tiff.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(tiff);
    QImageReader reader(&buffer);
    // The limit is in megabytes and stops the decoder before a huge allocation; the 1024-pixel
    // check below then bounds what is sent over the bus.
    reader.setAllocationLimit(64);
    const QImage read = reader.read();
    if (read.isNull() || read.width() > 1024 || read.height() > 1024)
        return std::nullopt;
    // RGBA8888 has the bytes in the order R, G, B, A on any machine, as the hint needs. A 64 x 64
    // icon gives a stride of 256 and 16384 bytes.
    const QImage rgba = read.convertToFormat(QImage::Format_RGBA8888);
    ImageData data;
    data.width = rgba.width();
    data.height = rgba.height();
    data.rowStride = int(rgba.bytesPerLine());
    // This QByteArray constructor copies the pixels, which is needed because rgba is gone after
    // the return.
    data.bytes = QByteArray(reinterpret_cast<const char *>(rgba.constBits()), int(rgba.sizeInBytes()));
    return data;
}

} // namespace

TLDesktopNoticeCenter &TLDesktopNoticeCenter::sharedDesktopNoticeCenter()
{
    static TLDesktopNoticeCenter center(QDBusConnection::sessionBus());
    return center;
}

TLDesktopNoticeCenter::TLDesktopNoticeCenter(const QDBusConnection &sessionBus) : _bus(sessionBus)
{
    // Must happen before an ImageData inside a QVariant is sent, since QtDBus cannot marshal an
    // unregistered type.
    qDBusRegisterMetaType<ImageData>();
}

bool TLDesktopNoticeCenter::isServiceInstalled() const
{
    if (!_bus.isConnected())
        return false;
    const QDBusReply<QStringList> names = _bus.interface()->call(QStringLiteral("ListActivatableNames"));
    // Activatable names are those the bus can start on demand. A service that was started by
    // itself may not be among them, so a running one counts as installed too. If the list cannot
    // be fetched, the answer is false.
    return names.isValid() && (names.value().contains(kService) || isServiceRunning());
}

bool TLDesktopNoticeCenter::isServiceRunning() const
{
    return _bus.isConnected() && _bus.interface()->isServiceRegistered(kService).value();
}

void TLDesktopNoticeCenter::addNotification(const TLDesktopNotice &notice)
{
    // A notice with the same name replaces the earlier one.
    _registeredNotifications.insert(notice.name(), notice);
}

void TLDesktopNoticeCenter::addNotificationWithName(const QString &name, const QString &title,
                                                    const QString &description, const QByteArray &iconData)
{
    TLDesktopNotice notice(name);
    notice.setTitle(title);
    if (!description.isNull())
        notice.setDescription(description);
    if (!iconData.isNull())
        notice.setIconData(iconData);
    addNotification(notice);
}

void TLDesktopNoticeCenter::removeNotificationWithName(const QString &name) { _registeredNotifications.remove(name); }

// Points into the registry, so changes made through it show in the next posting. Do not keep the
// pointer across adding or removing notices.
TLDesktopNotice *TLDesktopNoticeCenter::notificationWithName(const QString &name)
{
    auto it = _registeredNotifications.find(name);
    return it == _registeredNotifications.end() ? nullptr : &it.value();
}

// The service may read the body as markup, so special characters are escaped: "R&D" is sent as
// "R&amp;D".
QString TLDesktopNoticeCenter::escapedBody(const QString &text) { return text.toHtmlEscaped(); }

void TLDesktopNoticeCenter::postNotificationWithName(const QString &name)
{
    const TLDesktopNotice *notice = notificationWithName(name);
    if (!notice || !_bus.isConnected())
        return;
    QVariantMap hints;
    if (const std::optional<ImageData> image = imageDataOf(notice->iconData()))
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(*image));
    // Maps the priority to low, normal or critical: -2 gives 0, 0 gives 1 and 2 gives 2. The type
    // has to be uchar because the hint is a D-Bus byte; an int would go out with another type.
    const uchar urgency = notice->priority() < 0 ? 0 : notice->priority() == 0 ? 1 : 2;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgency));
    // An id of 0 asks the service for a new notice instead of replacing one.
    const quint32 replaces = _idByIdentifier.value(notice->identifier(), 0);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The arguments follow the order Notify expects. The icon name is empty because the pixels
    // travel in the hints, and there are no actions. The last value is the timeout: 0 keeps a
    // sticky notice until it is dismissed, -1 leaves the time to the service.
    call << _applicationName << replaces << QString() << notice->title() << escapedBody(notice->description())
         << QStringList() << hints << qint32(notice->isSticky() ? 0 : -1);
    // The id the service gives, for the next notice of the same identifier.
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call, 5000));
    // Copied now, because the registry entry may have changed or gone by the time the reply comes.
    const QString identifier = notice->identifier();
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this, identifier](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<quint32> reply = *w;
        // A failed call leaves the previously stored id in place, but it still counts as answered
        // below.
        if (reply.isValid())
            _idByIdentifier.insert(identifier, reply.value());
        ++_answered;
        // The watcher has no parent, so it has to delete itself.
        w->deleteLater();
    });
}

QVariantMap TLDesktopNoticeCenter::registrationDictionaryForService() const
{
    const QStringList names = _registeredNotifications.keys();
    // Both lists hold the same names, so each registered notice is also on by default.
    return {{QStringLiteral("AllNotifications"), names}, {QStringLiteral("DefaultNotifications"), names}};
}

void TLDesktopNoticeCenter::registerWithService()
{
    // Taken before the connection check, so the snapshot exists without a bus. Notices added
    // afterwards enter it only at the next call.
    _registration = registrationDictionaryForService();
    if (!_bus.isConnected())
        return;
    // Asked without waiting: the answer is logged when it comes.
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetServerInformation")), 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [](QDBusPendingCallWatcher *w) {
        const QDBusMessage reply = w->reply();
        // The reply holds name, vendor, version and spec version, in that order. The size is
        // checked before indexing, and the log line puts the version ahead of the vendor.
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() >= 4)
            KLOG_INFO(QStringLiteral("Desktop notification service: %1 %2 (%3), spec %4")
                          .arg(reply.arguments().at(0).toString(), reply.arguments().at(2).toString(),
                               reply.arguments().at(1).toString(), reply.arguments().at(3).toString()));
        else
            KLOG_INFO(QStringLiteral("Desktop notification service not reachable: %1").arg(reply.errorMessage()));
        w->deleteLater();
    });
}
