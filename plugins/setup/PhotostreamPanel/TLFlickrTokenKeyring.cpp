/*
 * Keeps account tokens in the desktop keyring through libsecret's blocking calls. Storing, finding
 * and removing use the same schema and the same pair of attributes, user id and service name, so
 * changing either makes earlier items unreachable.
 */
#include "plugins/setup/PhotostreamPanel/TLFlickrTokenKeyring.h"

#include "engine/model/support/TLBundleSettings.h"

#include <QByteArray>

// GLib's headers name a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace {

// Items are matched by attributes alone, whatever schema name they carry. The null name ends the
// attribute list, and the object is static so its address stays valid.
const SecretSchema *schema()
{
    static const SecretSchema made = {"com.hvkestrove.PhotoSharingToken",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"UserID", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &made;
}

// Frees the error it is given. A null result means there was no error, which remove relies on.
QString takeError(GError *error)
{
    if (!error)
        return QString();
    const QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

} // namespace

namespace TLFlickrTokenKeyring {

QString serviceName()
{
    const QString name = TLBundleSettings::stringForKey(QStringLiteral("FlickrTokenService"));
    return name.isEmpty() ? QStringLiteral("HV Kestrove photo sharing") : name;
}

bool store(const QString &userID, const QString &token, QString *why)
{
    // These byte arrays own the characters passed below, so they must outlive the call; the
    // trailing nullptr ends the attribute list.
    const QByteArray id = userID.toUtf8();
    const QByteArray service = serviceName().toUtf8();
    const QByteArray secret = token.toUtf8();
    const QByteArray label = QStringLiteral("%1 (%2)").arg(serviceName(), userID).toUtf8();
    GError *error = nullptr;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(),
                                                       nullptr, &error, "UserID", id.constData(), "service", service.constData(),
                                                       nullptr);
    const QString text = takeError(error);
    if (!stored && why)
        *why = text.isEmpty() ? QStringLiteral("the keyring refused the item") : text;
    return stored;
}

QString lookup(const QString &userID)
{
    const QByteArray id = userID.toUtf8();
    const QByteArray service = serviceName().toUtf8();
    GError *error = nullptr;
    gchar *secret = secret_password_lookup_sync(schema(), nullptr, &error, "UserID", id.constData(), "service",
                                                service.constData(), nullptr);
    // The error is freed and its text dropped: a missing item and an unreachable keyring both come
    // back as null.
    takeError(error);
    if (!secret)
        return QString();
    const QString token = QString::fromUtf8(secret);
    // Wipes the memory before releasing it, which a plain g_free would not do.
    secret_password_free(secret);
    return token;
}

bool remove(const QString &userID)
{
    const QByteArray id = userID.toUtf8();
    const QByteArray service = serviceName().toUtf8();
    GError *error = nullptr;
    // The call also returns false when nothing matched, so success is judged by the absence of an
    // error.
    secret_password_clear_sync(schema(), nullptr, &error, "UserID", id.constData(), "service", service.constData(), nullptr);
    return takeError(error).isNull();
}

} // namespace TLFlickrTokenKeyring
