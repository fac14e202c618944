#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class QLabel;
class QLineEdit;

namespace hvapp {

class DriveSettingsClient;
class DriveSettingsWindow;
class SettingsHost;

// The drive security pages of the main window and of the first-run drive settings screen: the set
// page (a password, its confirmation, a hint, the acknowledgement and Save), the change page (the
// current password, the stored hint, remove or change with a new password and hint, Update) and the
// secure page's button to the change page. Passwords live only in their secure fields: they are read
// only to be given to the drive client, never logged, never copied elsewhere. A request counts as
// done only when it answered 0, the drive's status is 0 and the service still lists the drive. The
// elements are the window's, found by their names. Main thread only.
class SecurityPages final : public QObject {
    Q_OBJECT
public:
    // What differs between the two windows. The first-run screen shows the input checks' guidance in
    // red, moves on to its registration section after a save (`securityComplete` tells whether the
    // drive then has a password) and back to its security section after a removal.
    enum class Window { Main, FirstRun };
    SecurityPages(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client, Window kind = Window::Main,
                  std::function<void(bool)> securityComplete = {});

    // Opens the set page (state 11) or the change page (19) as the drive's security state allows,
    // the normal form or, when the drive's virtual CD is hidden, the disabled one. Other states
    // prepare the pages only.
    void doPasswordSettings(int state);
    // The secure page's button: the change page (state 19).
    Q_INVOKABLE void doChangeSecuritySettings(QObject *sender = nullptr);
    // The acknowledgement box gates Save.
    Q_INVOKABLE void doIUnderstand(QObject *sender = nullptr);
    // Remove (row 0) disables the new password, its verification and the new hint; change enables them.
    Q_INVOKABLE void toggleChangeSecuritySettings(QObject *sender = nullptr);
    // The show-hint button: the stored hint, as plain text, or hidden again.
    Q_INVOKABLE void doChangeSecuritySettingsRevealHint(QObject *sender = nullptr);
    // Each change of a page's field: the current password's rule and the 25-character limit (the
    // surplus cut at once, never inside a surrogate pair, with one "Basso").
    void textDidChange(QLineEdit *field);
    // The set page's and the change page's two new-password fields: equal and not empty.
    bool verifyPasswordInput();
    bool verifyPasswordInput2();
    // Save: a password (and its hint) for a drive without one.
    Q_INVOKABLE void doSaveSecuritySettings(QObject *sender = nullptr);
    // Update: the password removed (row 0) or changed with the new hint (row 1).
    Q_INVOKABLE void doUpdateSecuritySettings(QObject *sender = nullptr);
    // The first-run screen's unlock of the target with the set page's password (its result unused).
    Q_INVOKABLE void unlockDrive(QObject *sender = nullptr);

    // The label's text, two spaces and the error, the label part in grey 0.3 and the error in red,
    // as rich text with both parts escaped.
    static QString composedError(const QString &label, const QString &error);
    static constexpr int kPasswordLimit = 25;

private:
    void layOut();
    template <class T>
    T *element(const char *name) const;
    QLineEdit *field(const char *name) const;
    QLabel *label(const char *name) const;
    void setLabelText(const char *name, const QString &text);
    void setComposedError(const char *name, const char *labelKey, const char *errorKey);
    void setGuidance(const QString &text, bool inputCheck = false);
    void setChangeFieldsEnabled(bool enabled);
    void setSaveEnabled(bool enabled);
    int checkedRow() const;
    bool accepted(int result, const QVariantMap &error);
    void writeHint(const QString &serial, const QString &hint, bool &hintFailed);
    void bringIn(int previousPage, int pageCode, bool change);
    bool prepareBothPages();
    void openSetPage(int previousPage, bool disabledForm);
    void openChangePage(int previousPage, bool disabledForm);
    void disableSetPage();
    void emptySetFields();
    QString serial() const;

    SettingsHost &_host;
    DriveSettingsWindow &_window;
    DriveSettingsClient &_client;
    Window _kind;
    std::function<void(bool)> _securityComplete;
    int _securityState = -1; // as last read on opening
    QString _guidance;       // the page's last guidance text
};

} // namespace hvapp
