#pragma once

#include "plugins/setup/common/TLPanelController.h"

#include "engine/destinations/photosharing/TLFlickrContext.h"
#include "engine/destinations/photosharing/TLFlickrSession.h"
#include "engine/destinations/photosharing/TLFlickrUserInfo.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <thread>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStandardItemModel;
class QTabWidget;

// The photo-sharing panel's controllers: a wizard of four tabs ("users", "authentication",
// "completeAuthentication", "properties") that the set-up window drives through the invokable
// operations below, by name. The account is authorised in the browser (a frob, the site's login
// page, then a token) or chosen among those used on this computer (add only); then the upload
// properties are chosen. The token travels only in deviceSettings ("flickrToken") and the keyring;
// it is never logged. validateSettings always answers YES. Site calls run on a worker thread
// while the window keeps painting with its input dropped. Main thread only.
class TLFlickrBaseController : public TLPanelController {
    Q_OBJECT
public:
    ~TLFlickrBaseController() override;

    QVariantMap deviceSettings() const override;
    void setDeviceSettings(const QVariantMap &settings) override;
    bool validateSettings() override { return true; }

    Q_INVOKABLE bool authorizationTabSelected() const { return tabSelected("authentication"); }
    Q_INVOKABLE bool completeAuthorizationTabSelected() const { return tabSelected("completeAuthentication"); }
    Q_INVOKABLE bool propertiesTabSelected() const { return tabSelected("properties"); }
    Q_INVOKABLE virtual void selectAuthorizationTab();
    Q_INVOKABLE void selectCompleteAuthorizationTab() { selectTab("completeAuthentication"); }
    Q_INVOKABLE void selectPropertiesTab() { selectTab("properties"); }
    Q_INVOKABLE bool canRequestToken();
    Q_INVOKABLE void leaveCompleteAuthorizationTab();
    Q_INVOKABLE void enableWaitingProgress() { showBusy(_waitingIndicator, _waitingText, true); }
    Q_INVOKABLE void disableWaitingProgress() { showBusy(_waitingIndicator, _waitingText, false); }

    // The advanced-options window's answer.
    Q_INVOKABLE void flickrAdvancedOptionsWillCloseWithChanges(bool changes, const QString &safetyLevel, const QString &content,
                                                              const QString &hidden, bool createPhotoset);

    // Whether an address may be fetched as an account picture: http or https only.
    static bool isFetchableAddress(const QString &address);
    // The picture of image data, decoded under a size cap; null when it is none or too large.
    static QImage decodePicture(const QByteArray &bytes);
    const QString &token() const { return _token; }

signals:
    // The tab shown changed, or what the window may offer (Next, OK) did.
    void wizardTabChanged();

public slots:
    void onAuthorize();
    void onPublic();
    void onPrivate();
    void onAdvancedOptions();

protected:
    TLFlickrBaseController(const TLPanelBundle &bundle, bool isAdd);
    void connectOutlets(QWidget *view) override;

    bool tabSelected(const char *identifier) const;
    void selectTab(const char *identifier);
    void showBusy(QProgressBar *indicator, QLabel *text, bool on);
    // The session's site calls on a worker while the window waits.
    void onSite(const std::function<void(TLFlickrSession &)> &work);
    void newSession();
    // The login address of the frob: the fresh sign-in page when fresh.
    virtual bool usesFreshLogin() const = 0;
    // After the authorise button's work.
    virtual void authorizeDone() {}
    // Reads the account's info and shows its picture and name; with defaults, its upload defaults.
    void readAccount(const QString &userID, bool withDefaults);
    void applyPrivacyRule();
    void setBuddyIconUrl(const QString &url);
    QString stringValue(const char *key) const;

    const bool _isAdd;
    TLFlickrContext _context;
    std::unique_ptr<TLFlickrSession> _session;
    std::unique_ptr<TLFlickrUserInfo> _userInfo;
    QString _frob;
    QString _token;
    QString _contentType;
    QString _hidden;
    QString _isPublic;
    QString _visibleToFriends;
    QString _visibleToFamily;
    QString _safetyLevel;
    bool _createPhotoset = false;
    QString _photosetName;
    QString _buddyIconUrl;
    bool _siteBusy = false;

    QTabWidget *_tabView = nullptr;
    QLineEdit *_userNameField = nullptr;
    QLabel *_buddyIcon = nullptr;
    QRadioButton *_publicRadio = nullptr;
    QRadioButton *_privateRadio = nullptr;
    QCheckBox *_friendsBox = nullptr;
    QCheckBox *_familyBox = nullptr;
    QProgressBar *_waitingIndicator = nullptr;
    QLabel *_waitingText = nullptr;
    QProgressBar *_connectingIndicator = nullptr;
    QLabel *_connectingText = nullptr;
};

// The add wizard: starts on "users" when accounts were used on this computer (their pictures
// fetched one at a time on a worker), else on "authentication"; OK saves the account into the
// accounts file and its token into the keyring (saveExistingUsersList).
class TLFlickrAddController : public TLFlickrBaseController {
    Q_OBJECT
public:
    explicit TLFlickrAddController(const TLPanelBundle &bundle);
    ~TLFlickrAddController() override;

    Q_INVOKABLE bool usersTabSelected() const { return tabSelected("users"); }
    Q_INVOKABLE bool firstTabSelected() const { return _users.isEmpty() ? authorizationTabSelected() : usersTabSelected(); }
    Q_INVOKABLE void selectFirstTab();
    Q_INVOKABLE void selectUsersTab();
    Q_INVOKABLE void selectAuthorizationTab() override;
    Q_INVOKABLE void leaveUsersTab();
    Q_INVOKABLE void saveExistingUsersList();
    Q_INVOKABLE void setDelegate(QObject *delegate) { _delegate = delegate; }

    const QList<QVariantMap> &users() const { return _users; }
    // The grid's pictures, one per account and one for "Other...".
    const QList<QImage> &pictures() const { return _pictures; }

signals:
    // A picture of the grid was replaced (index), or the fetch ended (-1).
    void pictureFetched(int index);

protected:
    Q_INVOKABLE void awakeFromNib();
    bool usesFreshLogin() const override { return !_users.isEmpty(); }
    // The delegate hears "authorizeClicked" when it answers it.
    void authorizeDone() override;

private:
    void fillGrid();
    void startFetchingPictures();
    void stopFetchingPictures();

    QListView *_grid = nullptr;
    QStandardItemModel *_model = nullptr;
    QProgressBar *_userConnectingIndicator = nullptr;
    QLabel *_userConnectingText = nullptr;
    QImage _defaultPicture;
    QList<QVariantMap> _users;
    QList<QImage> _pictures;
    QPointer<QObject> _delegate;
    std::thread _fetcher;
    std::shared_ptr<std::atomic<bool>> _stopFetching;
};

// The change wizard: after setDeviceSettings the stored token is checked with the site; a valid
// one shows "properties", else "authentication" with no token. OK refreshes the accounts file
// (refreshExistingUsersList).
class TLFlickrChangeController : public TLFlickrBaseController {
    Q_OBJECT
public:
    explicit TLFlickrChangeController(const TLPanelBundle &bundle);

    void setDeviceSettings(const QVariantMap &settings) override;
    Q_INVOKABLE void refreshExistingUsersList();

protected:
    Q_INVOKABLE void awakeFromNib();
    bool usesFreshLogin() const override { return true; }
};
