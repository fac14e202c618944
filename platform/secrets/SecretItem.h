#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace platform::secrets {

// One stored secret, found by service and account. The label is a free text for people reading
// a listing; the secret is opaque bytes.
struct SecretItem {
    QString service;
    QString account;
    QString label;
    QByteArray secret;
};

using SecretItemList = std::vector<SecretItem>;

// Overwrites the bytes of a buffer with zeros (length kept). A buffer shared with another copy
// is detached first, so only this copy is wiped; the other owner wipes its own.
void wipeBytes(QByteArray &bytes);
// Wipes every secret of the list and empties it.
void wipeItems(SecretItemList &items);

} // namespace platform::secrets
