#pragma once

#include "app/settings/WebRequests.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace hvapp {

class Reachability;
class WebRequestWindow;

// The product registration form (doSaveRegister): the user's names, e-mail address, language and
// consent go with the target drive's serial number to the registration server, and the answer is
// shown on the guidance line. The same form serves the main window's registration page and the
// first-run screen, which differ only in their options (alerts, the colour of the failure) and in
// what they do with the outcome (registrationFinished). The reachability is asked and the request
// sent on the web worker, one at a time, the register button disabled meanwhile. Nothing of the
// form (names, address, the request's address) is stored or logged. Main thread only.
class RegistrationForm : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Registered, AlreadyRegistered, Failed, NotConnected, FieldsMissing };
    Q_ENUM(Outcome)
    struct Controls {
        QLineEdit *firstName = nullptr;
        QLineEdit *lastName = nullptr;
        QLineEdit *email = nullptr;
        QComboBox *language = nullptr;
        QCheckBox *communicate = nullptr;
        QLabel *firstNameLabel = nullptr;
        QLabel *lastNameLabel = nullptr;
        QLabel *emailLabel = nullptr;
        QAbstractButton *registerButton = nullptr;
    };
    struct Options {
        // Alerts of the reachability check (the first-run screen).
        bool interactive = false;
        // The guidance line's colour after empty fields (the main window's 70 % grey).
        QColor fieldsMissingColor;
        // The guidance line's colour for "not connected" (invalid: left as it is).
        QColor notConnectedColor;
    };
    struct Values {
        QString firstName, lastName, email;
        QString language; // the three-letter code, lower case
        bool optIn = false;
        QString serial;   // without surrounding white space
        QString system;   // the system version, without "OSX"
        QString country;  // the locale's country code
    };

    static constexpr int kRequestTimeoutSeconds = 15;
    static constexpr qint64 kLargestReply = 64 * 1024;

    RegistrationForm(WebRequestWindow &window, const Reachability &reachability, const Controls &controls,
                     const Options &options, QObject *parent = nullptr);
    ~RegistrationForm() override;

    // Checks, sends and reports; nothing while a registration runs.
    Q_INVOKABLE void doSaveRegister(QObject *sender = nullptr);
    bool isRunning() const { return _running; }
    // For tests: the request's time-out (15 s unless set).
    void setTimeoutSeconds(int seconds) { _timeoutSeconds = seconds; }

    // The three labels back to their plain texts.
    void resetFieldLabels();
    // Marks every empty required field's label (label text grey, two spaces, the message red) and
    // answers whether all three are filled.
    bool verifyRequiredFields();
    // The values the form holds now (the serial from the target drive).
    Values currentValues() const;

    // "/app/registration/register.asmx/RegisterProduct?fn=..&ln=..&lang=..&optin=..&e=..&sn=..
    // &os=OSX..&cc=..&mac=" on the registration server, every value escaped; empty without one.
    static QUrl requestAddress(const QString &registrationHost, const Values &values);
    // The answer's meaning: an XML document of at most 64 KiB, without a document type and with no
    // entity reference but the five predefined ones, whose root element's trimmed text is
    // "success" (registered) or "registered" (before); anything else is a failure.
    static Outcome parseReply(const WebReply &reply);
    // The label's rich text for an empty field: the label in 70 % grey, two spaces, the message in
    // red, both escaped.
    static QString requiredFieldText(const QString &label, const QString &message);

signals:
    void registrationFinished(RegistrationForm::Outcome outcome);

private:
    void approve(int reachClass, const QString &reachHost);
    void notConnected();
    void conclude(Outcome outcome);
    void finish(Outcome outcome);
    void setButtonDisabled(bool disabled);

    WebRequestWindow &_window;
    const Reachability &_reachability;
    Controls _controls;
    Options _options;
    bool _running = false;
    int _timeoutSeconds = kRequestTimeoutSeconds;
};

} // namespace hvapp
