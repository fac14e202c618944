/*
 * Fills a file's metadata from one of two sources. The photo library is asked first, and only when
 * it does not know the path is the metadata index asked; the two are never mixed. The Linux index
 * builds its item from the file's status, extended attributes and detected type.
 */
#include "engine/destinations/photosharing/TLFileMetadata.h"

#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/photos/TLiPhotoAlbumProvider.h"

#include <QMimeDatabase>
#include <QTimeZone>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// The attribute's bytes as UTF-8 text; null when the file has no such attribute.
QString xattrText(const QByteArray &path, const char *name)
{
    QByteArray value(4096, Qt::Uninitialized);
    // A value longer than the 4096 bytes makes the call fail, so it reads as missing and is not
    // cut short.
    const ssize_t size = ::getxattr(path.constData(), name, value.data(), size_t(value.size()));
    if (size < 0)
        return QString();
    // The size is passed because the stored value need not end in a zero byte.
    return QString::fromUtf8(value.constData(), size);
}

} // namespace

const TLXattrMetadataIndex &TLXattrMetadataIndex::shared()
{
    static const TLXattrMetadataIndex index;
    return index;
}

std::optional<TLFileMetadataIndex::Item> TLXattrMetadataIndex::itemForPath(const QString &path) const
{
    const QByteArray local = path.toUtf8();
    struct stat status {};
    if (::stat(local.constData(), &status) != 0)
        return std::nullopt;
    Item item;
    item.comment = xattrText(local, "user.xdg.comment");
    const QString tags = xattrText(local, "user.xdg.tags");
    // Blank pieces are dropped and the rest trimmed: "sea, ,sun " gives "sea" and "sun".
    for (const QString &tag : tags.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!tag.trimmed().isEmpty())
            item.keywords.append(tag.trimmed());
    }
    item.contentType = QMimeDatabase().mimeTypeForFile(path).name();
    item.changeDate = QDateTime::fromSecsSinceEpoch(status.st_ctim.tv_sec, Qt::UTC);
    return item;
}

TLFileMetadata::TLFileMetadata(const QString &path, const TLiPhotoAlbumProvider &library, const TLFileMetadataIndex &index)
{
    if (const std::optional<QVariantMap> photo = library.metadataForPath(path)) {
        using namespace TLPropertyListValues;
        _title = stringValue(photo->value(TLiPhotoMetadata_Caption));
        _keywords = stringArrayValue(photo->value(TLiPhotoMetadata_Keywords));
        _comment = stringValue(photo->value(TLiPhotoMetadata_Comment));
        _metadataChangedDate = photo->value(TLiPhotoMetadata_ChangeDate);
        // The library's answer is final even where its fields are empty, and the content type
        // stays null.
        return;
    }
    if (const std::optional<TLFileMetadataIndex::Item> item = index.itemForPath(path)) {
        _title = item->title;
        _contentType = item->contentType;
        _keywords = item->keywords;
        _comment = item->comment;
        _metadataChangedDate = item->changeDate;
    }
}
