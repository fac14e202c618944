/*
 * Sends a product registration to a web server and shows the result on the guidance line.
 * doSaveRegister sets _running and has the host's reachability asked on the web worker; approve
 * then builds the request, may ask the user, checks the fields and hands the fetch to the worker,
 * and conclude words the answer. Each of these paths ends in finish, which clears _running, frees
 * the button and emits registrationFinished, so a new exit must end there too. The worker parts
 * use copied values and the reachability object, and leave the widgets to the continuations.
 */
#include "app/settings/RegistrationForm.h"

#include "app/settings/Reachability.h"
#include "app/settings/WebEndpoints.h"
#include "app/settings/WebRequestWindow.h"
#include "platform/core/Logger.h"
#include "platform/ui/MainBundle.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QXmlStreamReader>

namespace hvapp {

namespace {

QString registrationText(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

// For the log line. With no default case, a compiler that checks enum switches can point out an
// outcome added later.
const char *registrationOutcomeName(RegistrationForm::Outcome outcome)
{
    switch (outcome) {
    case RegistrationForm::Outcome::Registered: return "registered";
    case RegistrationForm::Outcome::AlreadyRegistered: return "registered before";
    case RegistrationForm::Outcome::Failed: return "failed";
    case RegistrationForm::Outcome::NotConnected: return "not connected";
    case RegistrationForm::Outcome::FieldsMissing: return "required fields empty";
    }
    return "?";
}

// Sets the format as well as the text, because verifyRequiredFields may have left the label in
// rich text.
void setPlainLabel(QLabel *label, const char *key)
{
    if (!label)
        return;
    label->setTextFormat(Qt::PlainText);
    label->setText(registrationText(key));
}

} // namespace

// The window and the reachability are kept as references and the controls as plain pointers, so
// all of them must outlive the form's use of them.
RegistrationForm::RegistrationForm(WebRequestWindow &window, const Reachability &reachability, const Controls &controls,
                                   const Options &options, QObject *parent)
    : QObject(parent), _window(window), _reachability(reachability), _controls(controls), _options(options)
{
}

RegistrationForm::~RegistrationForm() = default;

void RegistrationForm::resetFieldLabels()
{
    setPlainLabel(_controls.firstNameLabel, "SETTINGS_LABEL_FIRSTNAME");
    setPlainLabel(_controls.lastNameLabel, "SETTINGS_LABEL_LASTNAME");
    setPlainLabel(_controls.emailLabel, "SETTINGS_LABEL_EMAILADDRESS");
}

// The four values go into one arg call, which replaces all markers in a single pass, so a "%1"
// inside a translated text stays as it is.
QString RegistrationForm::requiredFieldText(const QString &label, const QString &message)
{
    return QStringLiteral("<span style=\"color:%1\">%2</span>&nbsp;&nbsp;<span style=\"color:%3\">%4</span>")
        .arg(hvui::HVStaticMethods::gray70Color().name(), label.toHtmlEscaped(), QColor(Qt::red).name(), message.toHtmlEscaped());
}

// Goes through all three rows instead of stopping at the first empty one, so the user sees every
// gap at once. Text is not trimmed here: a single space counts as filled, while a missing field
// control counts as empty.
bool RegistrationForm::verifyRequiredFields()
{
    bool filled = true;
    const struct {
        QLineEdit *field;
        QLabel *label;
        const char *key;
    } rows[] = {{_controls.firstName, _controls.firstNameLabel, "SETTINGS_LABEL_FIRSTNAME"},
                {_controls.lastName, _controls.lastNameLabel, "SETTINGS_LABEL_LASTNAME"},
                {_controls.email, _controls.emailLabel, "SETTINGS_LABEL_EMAILADDRESS"}};
    for (const auto &row : rows) {
        if (row.field && !row.field->text().isEmpty())
            continue;
        filled = false;
        if (row.label) {
            row.label->setTextFormat(Qt::RichText);
            row.label->setText(requiredFieldText(registrationText(row.key), registrationText("SETTINGS_ERROR_REQUIREDFIELD")));
        }
    }
    return filled;
}

RegistrationForm::Values RegistrationForm::currentValues() const
{
    Values values;
    values.firstName = _controls.firstName ? _controls.firstName->text() : QString();
    values.lastName = _controls.lastName ? _controls.lastName->text() : QString();
    values.email = _controls.email ? _controls.email->text() : QString();
    const QStringList &codes = hvui::HVStaticMethods::languageCodes();
    const int index = _controls.language ? _controls.language->currentIndex() : 0;
    // An index outside the list, such as -1 for a combo box with no selection, falls back to the
    // first code; an empty list gives an empty string.
    values.language = (index >= 0 && index < codes.size() ? codes.at(index) : codes.value(0)).toLower();
    values.optIn = _controls.communicate && _controls.communicate->isChecked();
    const DriveRecordPtr target = _window.targetRecord();
    values.serial = target ? target->string(RecordKey::serial()).trimmed() : QString();
    values.system = hvui::HVStaticMethods::operatingSystem();
    values.country = QLocale::territoryToCode(QLocale().territory());
    return values;
}

QUrl RegistrationForm::requestAddress(const QString &registrationHost, const Values &values)
{
    using WebEndpoints::escaped;
    // Each value is escaped by itself, so an "&" or "=" typed into a name cannot start another
    // parameter. "OSX" is joined to the version before escaping: version 14.5 goes out as
    // os=OSX14.5.
    const QString query = QStringLiteral("fn=") + escaped(values.firstName) + QStringLiteral("&ln=") + escaped(values.lastName)
                          + QStringLiteral("&lang=") + escaped(values.language) + QStringLiteral("&optin=")
                          + (values.optIn ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral("&e=")
                          + escaped(values.email) + QStringLiteral("&sn=") + escaped(values.serial) + QStringLiteral("&os=")
                          + escaped(QStringLiteral("OSX") + values.system) + QStringLiteral("&cc=") + escaped(values.country)
                          + QStringLiteral("&mac=");
    return WebEndpoints::address(registrationHost, QStringLiteral("/app/registration/register.asmx/RegisterProduct"), query);
}

RegistrationForm::Outcome RegistrationForm::parseReply(const WebReply &reply)
{
    // A body of exactly 65536 bytes still passes; one byte more fails before any parsing.
    if (!reply.transferred || reply.body.isEmpty() || reply.body.size() > kLargestReply)
        return Outcome::Failed;
    QXmlStreamReader xml(reply.body);
    // depth counts the open elements, so text is collected inside the root and ignored around it.
    // For <string> success </string> it goes 0, 1, 0, and the text is trimmed to "success".
    int depth = 0;
    bool sawRoot = false;
    QString rootText;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return Outcome::Failed; // no entity is ever expanded or fetched
        case QXmlStreamReader::StartElement:
            if (depth == 0 && sawRoot)
                return Outcome::Failed;
            sawRoot = true;
            ++depth;
            break;
        case QXmlStreamReader::EndElement: --depth; break;
        case QXmlStreamReader::Characters:
            // Text of nested elements is added as well, and text the reader delivers in several
            // pieces is joined before it is compared.
            if (depth > 0)
                rootText += xml.text();
            break;
        default: break;
        }
    }
    // Checked after the loop because an ill-formed or cut-off document also ends it, possibly with
    // "success" already collected.
    if (xml.hasError() || !sawRoot)
        return Outcome::Failed;
    const QString text = rootText.trimmed();
    if (text == QLatin1String("success"))
        return Outcome::Registered;
    if (text == QLatin1String("registered"))
        return Outcome::AlreadyRegistered;
    return Outcome::Failed;
}

void RegistrationForm::doSaveRegister(QObject *)
{
    if (_running)
        return;
    resetFieldLabels();
    _running = true;
    // _running already blocks a second start; the disabled button makes that visible until finish
    // undoes both.
    setButtonDisabled(true);
    const QString reachHost = WebEndpoints::hostName(WebEndpoints::setting(WebEndpoints::kRegistrationReachabilityHost));
    // Without a host there is nothing to look up, so approve is called directly; it refuses an
    // empty host whatever the class and ends in notConnected.
    if (reachHost.isEmpty()) {
        approve(0, reachHost);
        return;
    }
    const Reachability *reachability = &_reachability;
    runOnWebWorker(this, [this, reachability, reachHost]() -> std::function<void()> {
        const int reachClass = reachability->howAmIReachingHost(reachHost);
        return [this, reachClass, reachHost] { approve(reachClass, reachHost); };
    });
}

void RegistrationForm::approve(int reachClass, const QString &reachHost)
{
    // The values are read here, after the look-up, so edits made while it ran are included; later
    // edits are not, since the finished address is what gets sent.
    const QUrl request = requestAddress(WebEndpoints::setting(WebEndpoints::kRegistrationSiteHost), currentValues());
    // The empty checks come first, so no connection alert appears for a request that could not be
    // sent anyway.
    if (reachHost.isEmpty() || request.isEmpty()
        || !connectivityApprovedForClass(reachClass, reachHost, _options.interactive, _window.alertParent())) {
        notConnected();
        return;
    }
    // Comes after the connection check: offline with empty fields, the user hears about the
    // connection and no label is marked.
    if (!verifyRequiredFields()) {
        if (_options.fieldsMissingColor.isValid())
            _window.setGuidanceTextColor(_options.fieldsMissingColor);
        _window.setGuidanceText(registrationText("SETTINGS_ERROR_REGISTRATIONFAILED"));
        finish(Outcome::FieldsMissing);
        return;
    }
    const int timeout = _timeoutSeconds;
    runOnWebWorker(this, [this, request, timeout]() -> std::function<void()> {
        // Fetching and parsing both happen on the worker; just the outcome value travels back to
        // conclude.
        const Outcome outcome = parseReply(fetchWebReply(request, timeout, kLargestReply));
        return [this, outcome] { conclude(outcome); };
    });
}

void RegistrationForm::notConnected()
{
    if (_options.notConnectedColor.isValid())
        _window.setGuidanceTextColor(_options.notConnectedColor);
    _window.setGuidanceText(registrationText("SETTINGS_ERROR_NOTCONNECTED"));
    _window.runKitDialog(18, registrationText("SETTINGS_BUTTON_GOTOREGISTERDRIVE"));
    // Runs after the dialog call returns, so the form still counts as running during that call.
    finish(Outcome::NotConnected);
}

void RegistrationForm::conclude(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Registered: _window.setGuidanceText(registrationText("SETTINGS_NOTIFICATION_REGISTRATIONCOMPLETE")); break;
    case Outcome::AlreadyRegistered: _window.setGuidanceText(registrationText("SETTINGS_LABEL_ALREADYREGISTERED")); break;
    // Of the remaining outcomes, parseReply yields just Failed; the other two are reported before
    // a request is sent.
    default: _window.setGuidanceText(registrationText("SETTINGS_ERROR_REGISTRATIONFAILED")); break;
    }
    finish(outcome);
}

void RegistrationForm::finish(Outcome outcome)
{
    KLOG_INFO(QStringLiteral("<FrontParlorController> doSaveRegister:> %1").arg(QString::fromLatin1(registrationOutcomeName(outcome))));
    // The flag and the button are reset before the signal, so a receiver may start another
    // registration from its slot.
    _running = false;
    setButtonDisabled(false);
    emit registrationFinished(outcome);
}

void RegistrationForm::setButtonDisabled(bool disabled)
{
    // The kit's button carries its own disabled flag and needs a repaint to show it; any other
    // button uses Qt's enabled state.
    if (auto *kit = qobject_cast<hvui::GradButton *>(_controls.registerButton)) {
        kit->setFDisabledFlag(disabled);
        kit->update();
    } else if (_controls.registerButton) {
        _controls.registerButton->setEnabled(!disabled);
    }
}

} // namespace hvapp
