/*
 * Drives the wizard pages of the photo-sharing panel and keeps the account and upload choices
 * behind them. onAuthorize obtains a frob and opens the login page, canRequestToken or
 * leaveCompleteAuthorizationTab trades the frob for a token, and readAccount then fills in the
 * name, picture and, for an added account, the upload defaults. Session calls pass through onSite,
 * which lends the one session to a worker and skips a call made while another runs. Values cross
 * the worker boundary in locals and reach members and widgets after the wait. deviceSettings and
 * setDeviceSettings carry the same state out and back in as a map.
 */
#include "plugins/setup/PhotostreamPanel/TLFlickrBaseController.h"

#include "plugins/setup/PhotostreamPanel/TLFlickrAdvancedOptionsController.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/http/TLHTTPTransfer.h"
#include "engine/destinations/photosharing/TLPhotoSiteSettings.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDesktopServices>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QUrl>

namespace {

// The byte cap is used twice, as the transfer's reply limit and again in decodePicture, which can
// also be called with bytes from elsewhere. Both limits are inclusive: 1048576 bytes or a side of
// 1024 pass, one more is refused.
constexpr qint64 kMaxPictureBytes = 1024 * 1024;
constexpr int kMaxPictureSide = 1024;
constexpr int kPictureSeconds = 20;

TLFlickrContext siteContext()
{
    // Unreadable settings give a default-made context instead of a failure, so the controller can
    // still be built. The context is read once, at construction; later changes to the settings do
    // not reach a controller that exists.
    const std::optional<TLPhotoSiteSettings> settings = TLPhotoSiteSettings::readSystemSettings();
    return settings ? settings->flickrContext() : TLFlickrContext();
}

// The text form that applyPrivacyRule compares with, so what deviceSettings writes can be read
// back by setDeviceSettings.
QString boolText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

// isAdd decides whether leaving the authorisation step also replaces the upload choices with the
// account's defaults; for an existing destination they are kept.
TLFlickrBaseController::TLFlickrBaseController(const TLPanelBundle &bundle, bool isAdd)
    : TLPanelController(bundle), _isAdd(isAdd), _context(siteContext())
{
}

TLFlickrBaseController::~TLFlickrBaseController() = default;

void TLFlickrBaseController::connectOutlets(QWidget *)
{
    // Outlets may be missing from a form, so each pointer is tested before use, here and in the
    // methods that use them later.
    _tabView = outlet<QTabWidget>("tabView");
    if (_tabView) {
        // With the bar hidden the user cannot jump between pages; the wizard moves through
        // selectTab.
        _tabView->tabBar()->hide();
        connect(_tabView, &QTabWidget::currentChanged, this, &TLFlickrBaseController::wizardTabChanged);
    }
    _userNameField = outlet<QLineEdit>("userNameField");
    _buddyIcon = outlet<QLabel>("buddyIcon");
    _publicRadio = outlet<QRadioButton>("publicRadio");
    _privateRadio = outlet<QRadioButton>("privateRadio");
    _friendsBox = outlet<QCheckBox>("friendsBox");
    _familyBox = outlet<QCheckBox>("familyBox");
    _waitingIndicator = outlet<QProgressBar>("waitingIndicator");
    _waitingText = outlet<QLabel>("waitingText");
    _connectingIndicator = outlet<QProgressBar>("connectingIndicator");
    _connectingText = outlet<QLabel>("connectingText");
    if (_publicRadio)
        connect(_publicRadio, &QRadioButton::clicked, this, &TLFlickrBaseController::onPublic);
    if (_privateRadio)
        connect(_privateRadio, &QRadioButton::clicked, this, &TLFlickrBaseController::onPrivate);
    if (auto *button = outlet<QPushButton>("authorizeButton"))
        connect(button, &QPushButton::clicked, this, &TLFlickrBaseController::onAuthorize);
    if (auto *button = outlet<QPushButton>("advancedOptionsButton"))
        connect(button, &QPushButton::clicked, this, &TLFlickrBaseController::onAdvancedOptions);
    // Gives the form a defined start, public with the friends and family boxes disabled, before
    // stored settings or account defaults are applied.
    onPublic();
}

// Pages are recognised by object name, the same names selectTab searches for, so renaming a page
// in the form breaks both.
bool TLFlickrBaseController::tabSelected(const char *identifier) const
{
    return _tabView && _tabView->currentWidget() && _tabView->currentWidget()->objectName() == QLatin1String(identifier);
}

void TLFlickrBaseController::selectTab(const char *identifier)
{
    if (!_tabView)
        return;
    if (auto *page = _tabView->findChild<QWidget *>(QLatin1String(identifier)))
        _tabView->setCurrentWidget(page);
    // Sent even when the page was already current or was not found, since currentChanged is silent
    // then. A real page change therefore announces itself twice, and listeners must cope with
    // repeats.
    emit wizardTabChanged();
}

void TLFlickrBaseController::selectAuthorizationTab()
{
    selectTab("authentication");
}

void TLFlickrBaseController::showBusy(QProgressBar *indicator, QLabel *text, bool on)
{
    if (indicator)
        indicator->setVisible(on);
    if (text) {
        text->setVisible(on);
        // repaint draws at once, whereas an ordinary update would wait for the event loop and
        // could appear only after the work it announces.
        text->repaint();
    }
}

// Destroys the previous session. onSite gives its worker a bare pointer to the session, so this
// must not run during a site call.
void TLFlickrBaseController::newSession()
{
    _session = TLFlickrSession::flickrSessionWithContext(_context);
    _session->logError(true);
}

// Runs work on the worker and returns when it has finished, which is why work may be captured by
// reference and may write to the caller's locals. It must leave widgets alone, being off the main
// thread. A skipped call reports nothing: the caller's locals simply keep their starting values,
// so those must be chosen to mean "no answer".
void TLFlickrBaseController::onSite(const std::function<void(TLFlickrSession &)> &work)
{
    // A timer of the window may ask again while the site is being asked: the session serves one
    // call at a time, and the later one is skipped.
    if (_siteBusy)
        return;
    if (!_session)
        newSession();
    TLFlickrSession *session = _session.get();
    _siteBusy = true;
    runBlocking([session, &work] {
        work(*session);
        return true;
    });
    _siteBusy = false;
}

bool TLFlickrBaseController::isFetchableAddress(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

QImage TLFlickrBaseController::decodePicture(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > kMaxPictureBytes)
        return QImage();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The limit is in megabytes. A picture of the largest size at 4 bytes a pixel needs 1024 x
    // 1024 x 4 = 4 MB, so it fits with room to spare.
    reader.setAllocationLimit(16);
    // The size comes from the image header, so an oversized picture is turned away before its
    // pixels are decoded. A format that cannot tell its size in advance is refused too.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide)
        return QImage();
    return reader.read();
}

// Remembers the address, then fetches and shows its picture. The caller waits for the download, up
// to the time limit.
void TLFlickrBaseController::setBuddyIconUrl(const QString &url)
{
    // Stored before any check, so deviceSettings hands the address back even when the picture
    // cannot be fetched. In those cases the label keeps the picture it had.
    _buddyIconUrl = url;
    if (url.isNull()) {
        KLOG_INFO(QStringLiteral("nil url when setting buddy icon"));
        return;
    }
    if (!isFetchableAddress(url)) {
        KLOG_INFO(TLFormat::format(QStringLiteral("error when creating url for buddy icon - %@"), url));
        return;
    }
    QByteArray bytes;
    runBlocking([&bytes, url] {
        TLHTTPTransfer transfer;
        TLHTTPTransfer::Options options;
        options.totalTimeoutSeconds = kPictureSeconds;
        options.maxReplyBytes = kMaxPictureBytes;
        transfer.setOptions(options);
        // A failed transfer becomes empty bytes, which decodePicture turns into a null image, so
        // one test below covers network and decoding failures alike.
        bytes = transfer.get(url, kPictureSeconds).value_or(QByteArray());
        return true;
    });
    const QImage picture = decodePicture(bytes);
    if (picture.isNull()) {
        KLOG_INFO(QStringLiteral("nil image when setting buddy icon"));
        return;
    }
    if (_buddyIcon)
        _buddyIcon->setPixmap(QPixmap::fromImage(picture));
}

// Copies what the worker needs into locals, asks the site in one onSite call, then updates members
// and widgets on the main thread. The worker fills the object owned by _userInfo directly, so
// _userInfo must not be replaced until onSite returns.
void TLFlickrBaseController::readAccount(const QString &userID, bool withDefaults)
{
    if (!_userInfo)
        _userInfo = TLFlickrUserInfo::flickrUserInfo();
    _userInfo->setUserID(userID);
    TLFlickrUserInfo *user = _userInfo.get();
    const QString token = _token;
    QString contentType;
    QString hidden;
    QString safetyLevel;
    // The three privacy values start from the current ones, so a call that writes nothing leaves
    // the present choice in place.
    QString isPublic = _isPublic;
    QString friends = _visibleToFriends;
    QString family = _visibleToFamily;
    onSite([&](TLFlickrSession &session) {
        session.getUserInfo(userID, *user, token);
        if (!withDefaults)
            return;
        contentType = session.getDefaultContentTypeWithToken(token);
        hidden = session.getDefaultHiddenWithToken(token);
        safetyLevel = session.getDefaultSafetyLevelWithToken(token);
        session.getDefaultPrivacyWithToken(token, &isPublic, &friends, &family);
    });
    // Comes after the site call because the address is built from the account info just read.
    setBuddyIconUrl(_userInfo->buddyIconUrl(_context));
    if (_userNameField)
        _userNameField->setText(_userInfo->userName());
    if (withDefaults) {
        _contentType = contentType;
        _hidden = hidden;
        _safetyLevel = safetyLevel;
        _isPublic = isPublic;
        _visibleToFriends = friends;
        _visibleToFamily = family;
        applyPrivacyRule();
    }
}

void TLFlickrBaseController::onAuthorize()
{
    newSession();
    QString frob;
    onSite([&frob](TLFlickrSession &session) { frob = session.getFrob(); });
    // Kept even when empty: canRequestToken then answers false without asking the site.
    _frob = frob;
    if (!frob.isEmpty()) {
        // Both links ask for the same permission; the derived wizard chooses between them through
        // usesFreshLogin. The link is bound to this frob, so the later token request must use the
        // same one.
        const QString link = usesFreshLogin() ? _session->newUserLoginLinkWithAccessPermission(QStringLiteral("delete"), frob)
                                              : _session->loginLinkWithAccessPermission(QStringLiteral("delete"), frob);
        QDesktopServices::openUrl(QUrl(link));
        selectCompleteAuthorizationTab();
    }
    enableWaitingProgress();
    authorizeDone();
}

// Meant to be asked repeatedly while the user is in the browser. Without a session or frob it
// answers false at once, and after a success it answers true from _token with no further site
// call. In between, each call makes one attempt, and a skipped one looks like "not yet".
bool TLFlickrBaseController::canRequestToken()
{
    if (!_session || _frob.isEmpty())
        return false;
    if (!_token.isEmpty())
        return true;
    const QString frob = _frob;
    QString token;
    std::unique_ptr<TLFlickrUserInfo> user;
    onSite([&](TLFlickrSession &session) {
        // A refusal is the normal answer until the user has approved the access, so logging is off
        // for this attempt and back on for later calls with the same session.
        session.logError(false);
        token = session.getTokenWithFrob(frob, &user);
        session.logError(true);
    });
    if (token.isEmpty())
        return false;
    _token = token;
    if (user)
        _userInfo = std::move(user);
    // The page has not changed, but the window may now offer the next step, so it is told to look
    // again.
    emit wizardTabChanged();
    return true;
}

// Finishes the authorisation and moves to the properties page. If polling has already obtained the
// token, it is used as it is; otherwise one more exchange is tried, this time with errors logged.
// The connecting indicator stays up until the account has been read.
void TLFlickrBaseController::leaveCompleteAuthorizationTab()
{
    disableWaitingProgress();
    showBusy(_connectingIndicator, _connectingText, true);
    if (_token.isEmpty() && _session && !_frob.isEmpty()) {
        const QString frob = _frob;
        QString token;
        std::unique_ptr<TLFlickrUserInfo> user;
        onSite([&](TLFlickrSession &session) { token = session.getTokenWithFrob(frob, &user); });
        _token = token;
        if (user)
            _userInfo = std::move(user);
    }
    readAccount(_userInfo ? _userInfo->userID() : QString(), _isAdd);
    showBusy(_connectingIndicator, _connectingText, false);
    selectPropertiesTab();
}

// Brings stored privacy texts to the widgets. A null _isPublic means nothing is known and leaves
// them alone. For example, "0" with friends "1" and family "0" selects private and ticks friends;
// with "1" the other two are not looked at.
void TLFlickrBaseController::applyPrivacyRule()
{
    if (_isPublic.isNull())
        return;
    if (_isPublic == u"1") {
        onPublic();
        return;
    }
    onPrivate();
    if (_familyBox && _visibleToFamily == u"1")
        _familyBox->setChecked(true);
    if (_friendsBox && _visibleToFriends == u"1")
        _friendsBox->setChecked(true);
}

// Disables the two boxes but keeps their ticks, so a return to private finds them as they were.
// setChecked does not emit clicked, so this slot does not call itself.
void TLFlickrBaseController::onPublic()
{
    // The two radios are one choice: a click on the one that is on leaves it on.
    if (_publicRadio)
        _publicRadio->setChecked(true);
    if (_privateRadio)
        _privateRadio->setChecked(false);
    if (_friendsBox)
        _friendsBox->setEnabled(false);
    if (_familyBox)
        _familyBox->setEnabled(false);
}

// Turns the new radio on before the other off, as onPublic does: Qt refuses to uncheck the checked
// button of an exclusive group.
void TLFlickrBaseController::onPrivate()
{
    if (_privateRadio)
        _privateRadio->setChecked(true);
    if (_publicRadio)
        _publicRadio->setChecked(false);
    if (_friendsBox)
        _friendsBox->setEnabled(true);
    if (_familyBox)
        _familyBox->setEnabled(true);
}

void TLFlickrBaseController::onAdvancedOptions()
{
    // The present choices are the window's starting values. The answer comes later, through
    // flickrAdvancedOptionsWillCloseWithChanges.
    TLFlickrAdvancedOptionsController::flickrAdvancedOptionsControllerForParentWindow(
        settingsView() ? settingsView()->window() : nullptr, _safetyLevel, _contentType, _hidden, _createPhotoset, this);
}

// Called by name, so its name and parameter types must match what the options window invokes. A
// null text means "leave as it is", while an empty one replaces the value.
void TLFlickrBaseController::flickrAdvancedOptionsWillCloseWithChanges(bool changes, const QString &safetyLevel,
                                                                       const QString &content, const QString &hidden,
                                                                       bool createPhotoset)
{
    if (!changes)
        return;
    if (!safetyLevel.isNull())
        _safetyLevel = safetyLevel;
    if (!content.isNull())
        _contentType = content;
    if (!hidden.isNull())
        _hidden = hidden;
    _createPhotoset = createPhotoset;
}

// Builds the map from members and live widgets. Null texts are left out, so setDeviceSettings will
// not touch those values; empty ones are written. Privacy is read from the buttons, because a
// click changes them and not _isPublic.
QVariantMap TLFlickrBaseController::deviceSettings() const
{
    QVariantMap settings;
    auto put = [&settings](QLatin1StringView key, const QString &value) {
        if (!value.isNull())
            settings.insert(key, value);
    };
    settings.insert(TLDeviceCreatorUID, _creatorUID);
    settings.insert(TLDeviceCreatorGID, _creatorGID);
    put(TLDeviceFlickrToken, _token);
    put(QLatin1StringView("ContentType"), _contentType);
    put(QLatin1StringView("IsHidden"), _hidden);
    settings.insert(QStringLiteral("IsPublic"), boolText(_publicRadio && _publicRadio->isChecked()));
    settings.insert(QStringLiteral("IsFriend"), boolText(_friendsBox && _friendsBox->isChecked()));
    settings.insert(QStringLiteral("IsFamily"), boolText(_familyBox && _familyBox->isChecked()));
    put(QLatin1StringView("SafetyLevel"), _safetyLevel);
    settings.insert(TLDeviceFlickrCreatePhotoset, _createPhotoset);
    put(TLDeviceFlickrPhotosetName, _photosetName);
    if (_userNameField)
        settings.insert(TLDeviceFlickrUserName, _userNameField->text());
    put(TLDeviceFlickrBuddyIconUrl, _buddyIconUrl);
    return settings;
}

// Applies just the keys that are present, so a partial map leaves the other values alone.
void TLFlickrBaseController::setDeviceSettings(const QVariantMap &settings)
{
    auto has = [&settings](QLatin1StringView key) { return settings.contains(key); };
    auto text = [&settings](QLatin1StringView key) { return settings.value(key).toString(); };
    if (has(TLDeviceCreatorUID))
        _creatorUID = settings.value(TLDeviceCreatorUID).toInt();
    if (has(TLDeviceCreatorGID))
        _creatorGID = settings.value(TLDeviceCreatorGID).toInt();
    if (has(TLDeviceFlickrToken))
        _token = text(TLDeviceFlickrToken);
    if (has(QLatin1StringView("ContentType")))
        _contentType = text(QLatin1StringView("ContentType"));
    if (has(QLatin1StringView("IsHidden")))
        _hidden = text(QLatin1StringView("IsHidden"));
    // The three privacy keys are gathered first and applied once, since applyPrivacyRule needs
    // them together.
    bool privacy = false;
    if (has(QLatin1StringView("IsPublic"))) {
        _isPublic = text(QLatin1StringView("IsPublic"));
        privacy = true;
    }
    if (has(QLatin1StringView("IsFriend"))) {
        _visibleToFriends = text(QLatin1StringView("IsFriend"));
        privacy = true;
    }
    if (has(QLatin1StringView("IsFamily"))) {
        _visibleToFamily = text(QLatin1StringView("IsFamily"));
        privacy = true;
    }
    if (privacy)
        applyPrivacyRule();
    if (has(QLatin1StringView("SafetyLevel")))
        _safetyLevel = text(QLatin1StringView("SafetyLevel"));
    if (has(TLDeviceFlickrCreatePhotoset))
        _createPhotoset = settings.value(TLDeviceFlickrCreatePhotoset).toBool();
    if (has(TLDeviceFlickrPhotosetName))
        _photosetName = text(TLDeviceFlickrPhotosetName);
    if (has(TLDeviceFlickrUserName) && _userNameField)
        _userNameField->setText(text(TLDeviceFlickrUserName));
    // Left to the end because it may wait for a download.
    if (has(TLDeviceFlickrBuddyIconUrl))
        setBuddyIconUrl(settings.value(TLDeviceFlickrBuddyIconUrl).isNull() ? QString() : text(TLDeviceFlickrBuddyIconUrl));
}
