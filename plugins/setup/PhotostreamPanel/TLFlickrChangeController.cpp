/*
 * Runs the wizard for a destination that already exists, deciding its first page by whether the
 * stored token still works. awakeFromNib drops the accounts page and shows authentication;
 * setDeviceSettings then checks the token with the site and moves on to the properties if it is
 * good.
 */
#include "plugins/setup/PhotostreamPanel/TLFlickrBaseController.h"

#include "plugins/setup/PhotostreamPanel/TLFlickrUsersList.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "platform/core/Logger.h"

#include <QTabWidget>

TLFlickrChangeController::TLFlickrChangeController(const TLPanelBundle &bundle) : TLFlickrBaseController(bundle, false) {}

void TLFlickrChangeController::awakeFromNib()
{
    // The change wizard has no accounts tab.
    if (_tabView) {
        if (QWidget *users = _tabView->findChild<QWidget *>(QStringLiteral("users"))) {
            // removeTab takes the page out without deleting it, hence the deleteLater.
            _tabView->removeTab(_tabView->indexOf(users));
            users->deleteLater();
        }
    }
    selectTab("authentication");
}

void TLFlickrChangeController::setDeviceSettings(const QVariantMap &settings)
{
    // Must come first, because it fills the _token checked below.
    TLFlickrBaseController::setDeviceSettings(settings);
    newSession();
    const QString token = _token;
    std::unique_ptr<TLFlickrUserInfo> checked;
    if (!token.isEmpty())
        onSite([&](TLFlickrSession &session) { checked = session.checkToken(token); });
    if (checked && !checked->userID().isEmpty()) {
        _userInfo = std::move(checked);
        selectPropertiesTab();
        return;
    }
    // A cleared token is null, so deviceSettings leaves its key out until a new one is obtained.
    _token.clear();
    selectAuthorizationTab();
}

void TLFlickrChangeController::refreshExistingUsersList()
{
    // An unreadable list is left alone, not replaced by a new one.
    std::optional<QList<QVariantMap>> users = TLFlickrUsersList::read();
    if (!users || !_userInfo || _userInfo->userID().isEmpty() || _userInfo->userName().isEmpty())
        return;
    QString why;
    if (!TLFlickrUsersList::save(*users, _userInfo->userID(), _userInfo->userName(), _token, &why))
        KLOG_ERROR(QStringLiteral("error when refreshing existing Flickr users list"));
}
