#pragma once

#include <QString>

// The photo-sharing accounts' tokens in the user's Secret Service (libsecret): one item per
// account, found by the attributes "UserID" (the account's id) and "service" (the setting
// "FlickrTokenService" of the engine's settings, "HV Kestrove photo sharing" when unset). A
// token is never written to a file and never logged. Synchronous; any thread.
namespace TLFlickrTokenKeyring {

QString serviceName();
// true once the token is stored (replacing the account's earlier one); *why says why not.
bool store(const QString &userID, const QString &token, QString *why = nullptr);
// The account's token; null when the keyring has none or cannot be reached.
QString lookup(const QString &userID);
// Removes the account's token; true when none is left.
bool remove(const QString &userID);

} // namespace TLFlickrTokenKeyring
