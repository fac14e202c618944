#pragma once

#include "plugins/setup/common/TLPanelController.h"

class QCheckBox;
class QLineEdit;

// The online-disk panel's controllers: a folder on the service, the user part of the account
// and its password. The service's host and the account's user domain are not shown: they come
// through setDeviceSettings ("host", "userDomain"). The dictionary holds the complete user name
// "domain/user" under "userName". The password leaves only in the dictionary. This panel logs
// nothing and makes no call of its own. Main thread only.
class TLInternetDiskBaseController : public TLPanelController {
    Q_OBJECT
public:
    QVariantMap deviceSettings() const override;
    // Raises TLException (kTLInvalidParameterException) for a "userDomain" that is no string, and
    // for a "userName" whose part before the last "/" is not the current user domain; the fields
    // of the keys after it keep their values.
    void setDeviceSettings(const QVariantMap &settings) override;
    bool validateSettings() override;

    // domain + "/" + the user-name field; null while there is no user domain.
    QString completeUserName() const;
    void setCompleteUserName(const QString &name);
    void setUserDomain(const QString &domain);

public slots:
    // The link button: the service's sales page (the bundle's "SalesPageURL", an https address)
    // in the default browser; an empty or other address is logged and opens nothing.
    void onTryInternetDisk();

protected:
    TLInternetDiskBaseController(const TLPanelBundle &bundle, bool addsPathComponentKey);
    void connectOutlets(QWidget *view) override;
    Q_INVOKABLE void awakeFromNib();

private:
    const bool _addsPathComponentKey;
    QLineEdit *_folderTextField = nullptr;
    QLineEdit *_userNameTextField = nullptr;
    QLineEdit *_passwordTextField = nullptr;
    QCheckBox *_isSecureCheckBox = nullptr;
    QCheckBox *_keepUpVersionsCheckBox = nullptr;
    QLineEdit *_numberOfVersionsTextField = nullptr;
    QString _host;
    QString _userDomain;
};

class TLInternetDiskAddController : public TLInternetDiskBaseController {
    Q_OBJECT
public:
    explicit TLInternetDiskAddController(const TLPanelBundle &bundle) : TLInternetDiskBaseController(bundle, true) {}
};

class TLInternetDiskChangeController : public TLInternetDiskBaseController {
    Q_OBJECT
public:
    explicit TLInternetDiskChangeController(const TLPanelBundle &bundle) : TLInternetDiskBaseController(bundle, false) {}
};

class TLInternetDiskReattachController : public TLInternetDiskBaseController {
    Q_OBJECT
public:
    explicit TLInternetDiskReattachController(const TLPanelBundle &bundle) : TLInternetDiskBaseController(bundle, false) {}
};
