#pragma once

#include "plugins/setup/common/TLPanelController.h"

class QCheckBox;
class QLineEdit;

// The FTP panel's controllers: host, folder on the server, user name and password. Add and
// Reattach also check that the host can be reached (reachability below); Change checks only the
// entries. The password leaves only in the dictionary, under "password": the field never shows
// it and no log line carries it. Main thread only.
class TLFTPBaseController : public TLPanelController {
    Q_OBJECT
public:
    QVariantMap deviceSettings() const override;
    void setDeviceSettings(const QVariantMap &settings) override;
    bool validateSettings() override;

    // Whether a TCP connection to the host's FTP port opens: "name" or "name:port" ("[v6]:port"),
    // port 21 by default; up to `attempts` tries of `seconds` each, the first connection ending it.
    static bool hostIsReachable(const QString &host, int attempts = 4, int seconds = 2);

protected:
    TLFTPBaseController(const TLPanelBundle &bundle, bool addsPathComponentKey, bool probes);
    void connectOutlets(QWidget *view) override;
    Q_INVOKABLE void awakeFromNib();

private:
    const bool _addsPathComponentKey;
    const bool _probes;
    QLineEdit *_hostTextField = nullptr;
    QLineEdit *_folderTextField = nullptr;
    QLineEdit *_userNameTextField = nullptr;
    QLineEdit *_passwordTextField = nullptr;
    QCheckBox *_isSecureCheckBox = nullptr;
    QCheckBox *_keepUpVersionsCheckBox = nullptr;
    QLineEdit *_numberOfVersionsTextField = nullptr;
};

class TLFTPAddController : public TLFTPBaseController {
    Q_OBJECT
public:
    explicit TLFTPAddController(const TLPanelBundle &bundle) : TLFTPBaseController(bundle, true, true) {}
};

class TLFTPChangeController : public TLFTPBaseController {
    Q_OBJECT
public:
    explicit TLFTPChangeController(const TLPanelBundle &bundle) : TLFTPBaseController(bundle, false, false) {}
};

class TLFTPReattachController : public TLFTPBaseController {
    Q_OBJECT
public:
    explicit TLFTPReattachController(const TLPanelBundle &bundle) : TLFTPBaseController(bundle, false, true) {}
};
