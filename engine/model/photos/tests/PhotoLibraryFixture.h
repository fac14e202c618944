/*
 * Builds the album data in memory as nested maps, which the tests write out as a property list and
 * hand to the code under test. photo() and album() make single entries, and albumData() joins
 * them: an album names its pictures by their keys in the master image list, so both lists must
 * agree on those keys. Tests may also replace parts of the returned map before writing it.
 */
#pragma once

#include <QString>
#include <QVariantMap>

// The album data file of a small photo library whose pictures live under `pictures`:
//  - photos "11" (pictures/x.jpg, Image, keywords 1, 7 (unknown) and 2), "12" (pictures/y.jpg,
//    Image), "13" (pictures/clip.mov, Movie), "14" (pictures/z.jpg, Image, in no album);
//  - albums 1 "Holidays" [11, 99 (no such photo), 12], 2 "Family" [12, 13], 999000 "Last" [11]
//    and 999001 "Hidden" [14], the last left out by the reader.
namespace photofixture {

// The original and thumbnail paths follow from the picture's path, so a test can work out what to
// expect: x.jpg gives x.jpg.orig and x.jpg.thumb.
inline QVariantMap photo(const QString &path, const char *mediaType, double modDate, double metaDate)
{
    return {{QStringLiteral("ImagePath"), QVariant(path)},
            {QStringLiteral("OriginalPath"), QString(path + QStringLiteral(".orig"))},
            {QStringLiteral("ThumbPath"), QString(path + QStringLiteral(".thumb"))},
            {QStringLiteral("MediaType"), QString::fromUtf8(mediaType)},
            {QStringLiteral("ModDateAsTimerInterval"), modDate},
            {QStringLiteral("MetaModDateAsTimerInterval"), metaDate}};
}

// PhotoCount is the length of the key list, including keys without a photo, so "Holidays" counts 3
// although photo 99 does not exist.
inline QVariantMap album(qlonglong albumId, const char *name, const QStringList &keys)
{
    return {{QStringLiteral("AlbumId"), albumId},
            {QStringLiteral("AlbumName"), QString::fromUtf8(name)},
            {QStringLiteral("AlbumType"), QStringLiteral("Regular")},
            {QStringLiteral("Comments"), QStringLiteral("About %1").arg(QString::fromUtf8(name))},
            {QStringLiteral("PhotoCount"), qlonglong(keys.size())},
            {QStringLiteral("KeyList"), keys}};
}

inline QVariantMap albumData(const QString &pictures, const QString &version = QStringLiteral("6.0.6"))
{
    QVariantMap x = photo(pictures + QStringLiteral("/x.jpg"), "Image", 300, 400);
    x.insert(QStringLiteral("Caption"), QStringLiteral("Sunset"));
    x.insert(QStringLiteral("Comment"), QStringLiteral("From the pier"));
    // The identifiers mix integers with a string, so a reader has to take both: 1 gives "beach",
    // "2" gives "family", and 7 has no entry in the keyword list.
    x.insert(QStringLiteral("Keywords"), QVariantList{1, 7, QVariant(QStringLiteral("2"))});
    return {
        {QStringLiteral("Application Version"), version},
        {QStringLiteral("Master Image List"),
         QVariantMap{{QStringLiteral("11"), x},
                     {QStringLiteral("12"), photo(pictures + QStringLiteral("/y.jpg"), "Image", 500, 600)},
                     {QStringLiteral("13"), photo(pictures + QStringLiteral("/clip.mov"), "Movie", 700, 800)},
                     {QStringLiteral("14"), photo(pictures + QStringLiteral("/z.jpg"), "Image", 900, 1000)}}},
        {QStringLiteral("List of Albums"),
         QVariantList{album(1, "Holidays", {QStringLiteral("11"), QStringLiteral("99"), QStringLiteral("12")}),
                      album(2, "Family", {QStringLiteral("12"), QStringLiteral("13")}),
                      album(999000, "Last", {QStringLiteral("11")}),
                      album(999001, "Hidden", {QStringLiteral("14")})}},
        {QStringLiteral("List of Keywords"),
         QVariantMap{{QStringLiteral("1"), QStringLiteral("beach")}, {QStringLiteral("2"), QStringLiteral("family")}}},
    };
}

} // namespace photofixture
