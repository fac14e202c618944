#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class TLiPhotoAlbumProvider;

// What the system's metadata index says of a file: its title, content type, keywords, comment
// and the time its attributes last changed. An interface, so that tests can give their own.
class TLFileMetadataIndex {
public:
    struct Item {
        QString title;
        QString contentType;
        QStringList keywords;
        QString comment;
        QDateTime changeDate;
    };
    virtual ~TLFileMetadataIndex() = default;
    // Nothing when the index does not know the file.
    virtual std::optional<Item> itemForPath(const QString &path) const = 0;
};

// The metadata index on Linux: the freedesktop extended attributes "user.xdg.comment" (the
// comment) and "user.xdg.tags" (keywords, separated by commas), the file's type by its name and
// contents, and its status change time. No title. Nothing for a file that cannot be read.
class TLXattrMetadataIndex : public TLFileMetadataIndex {
public:
    std::optional<Item> itemForPath(const QString &path) const override;
    static const TLXattrMetadataIndex &shared();
};

// The title, keywords and comment of one file, as the photo-sharing destination publishes them:
// from the photo library when the file is one of its pictures (caption, keywords, comment, the
// library's metadata date), else from the metadata index (which also gives the content type).
// Every field is absent when neither knows the file. A value type.
class TLFileMetadata {
public:
    TLFileMetadata(const QString &path, const TLiPhotoAlbumProvider &library, const TLFileMetadataIndex &index);

    const QString &title() const { return _title; }
    const QString &contentType() const { return _contentType; }
    const QStringList &keywords() const { return _keywords; }
    const QString &comment() const { return _comment; }
    // The photo library's number of seconds, or the index's date.
    const QVariant &metadataChangedDate() const { return _metadataChangedDate; }

private:
    QString _title;
    QString _contentType;
    QStringList _keywords;
    QString _comment;
    QVariant _metadataChangedDate;
};
