/*
 * Turns the parsed answer of an account query into record fields, then builds the account's
 * picture address from them. A new record is filled by handing it to applyResponse, which can also
 * refresh a record that already holds values. The picture address needs the icon server and farm
 * read there, and also a userID, which no answer sets here.
 */
#include "engine/destinations/photosharing/TLFlickrUserInfo.h"

#include "engine/destinations/photosharing/TLFlickrAnswer.h"

std::unique_ptr<TLFlickrUserInfo> TLFlickrUserInfo::flickrUserInfoFromResponse(const QVariantMap &answer)
{
    auto user = std::make_unique<TLFlickrUserInfo>();
    user->applyResponse(answer);
    return user;
}

void TLFlickrUserInfo::applyResponse(const QVariantMap &answer)
{
    using namespace TLFlickrAnswer;
    // An answer without the element must stop here: the attribute setters below run
    // unconditionally and would wipe values from an earlier answer.
    if (!has(answer, QStringLiteral("person")))
        return;
    const QVariantMap person = first(answer, QStringLiteral("person"));
    setIsAdmin(attribute(person, QStringLiteral("isadmin")));
    setIsPro(attribute(person, QStringLiteral("ispro")));
    setIconServer(attribute(person, QStringLiteral("iconserver")));
    setIconFarm(attribute(person, QStringLiteral("iconfarm")));
    // Pairs each child element with its setter; a further text field needs only another row.
    const std::pair<const char *, void (TLFlickrUserInfo::*)(const QString &)> texts[] = {
        {"username", &TLFlickrUserInfo::setUserName},    {"realname", &TLFlickrUserInfo::setUserFullName},
        {"mbox_shalsum", &TLFlickrUserInfo::setMboxShalSum}, {"location", &TLFlickrUserInfo::setLocation},
        {"photosurl", &TLFlickrUserInfo::setPhotosUrl},  {"profileurl", &TLFlickrUserInfo::setProfileUrl}};
    for (const auto &[element, setter] : texts) {
        // An absent element keeps the earlier text, while one that is present but empty still
        // reaches its setter.
        if (has(person, QString::fromLatin1(element)))
            (this->*setter)(text(person, QString::fromLatin1(element)));
    }
}

QString TLFlickrUserInfo::buddyIconUrl(const TLFlickrContext &context) const
{
    const QString server = iconServer();
    if (server.isEmpty())
        return QString();
    if (server == u"0")
        return context.webAddress() + QStringLiteral("/images/buddyicon.gif");
    QString address = context.iconAddress();
    address.replace(QStringLiteral("{farm}"), iconFarm());
    return address + QLatin1Char('/') + server + QStringLiteral("/buddyicons/") + userID() + QStringLiteral(".jpg");
}
