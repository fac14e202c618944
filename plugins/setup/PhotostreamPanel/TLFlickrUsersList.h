#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// The accounts used on this computer: "FlickrTokens.plist" in the user's "FlickrTokens" folder,
// an XML property-list array of dictionaries with "UserID" and "UserName". Tokens live in the
// keyring (TLFlickrTokenKeyring); an older file's entry may still carry "flickrToken", which
// serves while the keyring has none and moves there at the next save. Main thread.
namespace TLFlickrUsersList {

// The file's path, the home folder put in.
QString path();
// The complete entries of the file (those without "UserID" or "UserName" dropped); nothing
// when the file is missing or cannot be read as an array (*why says why). Never rewrites it.
std::optional<QList<QVariantMap>> read(QString *why = nullptr);
// The entry's token: the keyring's, else the one an older file still carries.
QString tokenOf(const QVariantMap &entry);
// Puts the account (its token into the keyring) into list: replacing the first entry of the
// same "UserName", else appended; every entry's file token moves to the keyring; the list is
// written atomically (0600) without tokens. false (list on disk as it was) when it cannot be.
bool save(QList<QVariantMap> &list, const QString &userID, const QString &userName, const QString &token, QString *why = nullptr);

} // namespace TLFlickrUsersList
