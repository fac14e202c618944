// The registration form against a real local HTTPS server on real widgets (offscreen): the
// answers, hostile documents, the time-out, the input check, the values sent, what is never
// logged; and the reachability table with its alerts.

#include "app/settings/RegistrationForm.h"

#include "app/settings/tests/WebRequestsFixture.h"

#include "testsupport/CaptureLogSink.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

using namespace hvapp;

namespace webtest {

namespace {

class RegistrationFormTest : public WebRequestsTest {
protected:
    void SetUp() override
    {
        WebRequestsTest::SetUp();
        controls.firstName = new QLineEdit(&page);
        controls.lastName = new QLineEdit(&page);
        controls.email = new QLineEdit(&page);
        controls.language = new QComboBox(&page);
        for (const QString &label : hvui::HVStaticMethods::languageLabels())
            controls.language->addItem(label);
        controls.communicate = new QCheckBox(&page);
        controls.firstNameLabel = new QLabel(&page);
        controls.lastNameLabel = new QLabel(&page);
        controls.emailLabel = new QLabel(&page);
        controls.registerButton = &button;
        window.target = DriveRecord::make({{RecordKey::serial(), QStringLiteral("  SN-4411  ")}});
        fill(QStringLiteral("Ada"), QStringLiteral("Byron"), QStringLiteral("ada@example.com"));
    }

    void fill(const QString &first, const QString &last, const QString &email)
    {
        controls.firstName->setText(first);
        controls.lastName->setText(last);
        controls.email->setText(email);
    }

    RegistrationForm::Outcome registerOnce(RegistrationForm &form)
    {
        QSignalSpy spy(&form, &RegistrationForm::registrationFinished);
        form.doSaveRegister();
        EXPECT_TRUE(form.isRunning() || !spy.isEmpty());
        if (spy.isEmpty())
            EXPECT_TRUE(spy.wait(60000));
        return spy.isEmpty() ? RegistrationForm::Outcome::Failed : spy.first().first().value<RegistrationForm::Outcome>();
    }

    RegistrationForm::Options mainWindowOptions() const
    {
        return {.interactive = false, .fieldsMissingColor = hvui::HVStaticMethods::gray70Color(), .notConnectedColor = {}};
    }

    QWidget page;
    hvui::GradButton button;
    RegistrationForm::Controls controls;
    FixedReachability reachable{2};
};

using RegOutcome = RegistrationForm::Outcome;

} // namespace

// Each answer: only a plain document whose root says "success" or "registered" counts; a document
// type (entity expansion, an external entity naming a local file), an undeclared entity, a
// malformed document, a wrong status and a stalled server are failures.
TEST_F(RegistrationFormTest, OnlyAPlainSuccessOrRegisteredAnswerCounts)
{
    const QByteArray secret = writeFile(QStringLiteral("secret.txt"), "success").toUtf8();
    const struct {
        const char *name;
        HttpsTestServer::Answer answer;
        RegOutcome outcome;
        const char *message;
    } rows[] = {
        {"success", {.body = QStringLiteral("<?xml version=\"1.0\"?>\n<string xmlns=\"http://example.com/\"> success\n</string>")},
         RegOutcome::Registered, "SETTINGS_NOTIFICATION_REGISTRATIONCOMPLETE"},
        {"registered", {.body = QStringLiteral("<string>registered</string>")}, RegOutcome::AlreadyRegistered, "SETTINGS_LABEL_ALREADYREGISTERED"},
        {"other text", {.body = QStringLiteral("<string>failure</string>")}, RegOutcome::Failed, "SETTINGS_ERROR_REGISTRATIONFAILED"},
        {"malformed", {.body = QStringLiteral("<string>success")}, RegOutcome::Failed, "SETTINGS_ERROR_REGISTRATIONFAILED"},
        {"two roots", {.body = QStringLiteral("<a>success</a><b/>")}, RegOutcome::Failed, "SETTINGS_ERROR_REGISTRATIONFAILED"},
        {"nested entities",
         {.body = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"success\"><!ENTITY b \"&a;&a;&a;&a;\">"
                                 "<!ENTITY c \"&b;&b;&b;&b;\">]><s>&c;</s>")},
         RegOutcome::Failed, "SETTINGS_ERROR_REGISTRATIONFAILED"},
        {"external entity",
         {.body = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY x SYSTEM \"file://%1\">]><s>&x;</s>")
                      .arg(QString::fromUtf8(secret))},
         RegOutcome::Failed, "SETTINGS_ERROR_REGISTRATIONFAILED"},
        {"undeclared entity", {.body = QStringLiteral("<s>&x;</s>")}, RegOutcome::Failed, "SETTINGS_ERROR_REGISTRATIONFAILED"},
        {"predefined entities", {.body = QStringLiteral("<s>&#115;uccess</s>")}, RegOutcome::Registered, "SETTINGS_NOTIFICATION_REGISTRATIONCOMPLETE"},
        {"status 500", {.status = 500, .body = QStringLiteral("<s>success</s>")}, RegOutcome::Failed, "SETTINGS_ERROR_REGISTRATIONFAILED"},
        {"too large", {.fill = 65 * 1024}, RegOutcome::Failed, "SETTINGS_ERROR_REGISTRATIONFAILED"},
        {"stalled", {.body = QStringLiteral("<s>success</s>"), .stallSeconds = 60}, RegOutcome::Failed, "SETTINGS_ERROR_REGISTRATIONFAILED"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        server.answer(QStringLiteral("default"), row.answer);
        window.guidance.clear();
        RegistrationForm form(window, reachable, controls, mainWindowOptions());
        form.setTimeoutSeconds(2);
        EXPECT_EQ(registerOnce(form), row.outcome);
        EXPECT_EQ(window.guidance, QStringList{text(row.message)});
        EXPECT_TRUE(window.dialogs.isEmpty());
        EXPECT_FALSE(button.fDisabledFlag());
        // The form keeps what the user typed.
        EXPECT_EQ(controls.firstName->text(), QStringLiteral("Ada"));
    }
}

// The values sent: the third language's code in lower case, the consent, the serial without its
// spaces, an "&" in the address inside its one value; nothing of the form reaches the log.
TEST_F(RegistrationFormTest, TheRequestCarriesEachValueEscapedAndNothingIsLogged)
{
    server.answer(QStringLiteral("default"), {.body = QStringLiteral("<s>success</s>")});
    fill(QStringLiteral("Zoë Ann"), QStringLiteral("O'Brien=1"), QStringLiteral("ada&x=1@example.com"));
    controls.language->setCurrentIndex(2);
    controls.communicate->setChecked(true);
    testsupport::CaptureLogSink log;
    RegistrationForm form(window, reachable, controls, mainWindowOptions());
    EXPECT_EQ(registerOnce(form), RegOutcome::Registered);

    ASSERT_EQ(server.requests().size(), 1);
    const QJsonObject request = server.requests().at(0);
    EXPECT_EQ(request.value(QStringLiteral("path")).toString(), QStringLiteral("/app/registration/register.asmx/RegisterProduct"));
    const std::string os = QString(QStringLiteral("OSX") + hvui::HVStaticMethods::operatingSystem()).toStdString();
    EXPECT_EQ(pairsOf(request),
              (Pairs{{"fn", "Zoë Ann"}, {"ln", "O'Brien=1"}, {"lang", hvui::HVStaticMethods::languageCodes().at(2).toLower().toStdString()},
                     {"optin", "1"}, {"e", "ada&x=1@example.com"}, {"sn", "SN-4411"},
                     {"os", os},
                     {"cc", QLocale::territoryToCode(QLocale().territory()).toStdString()}, {"mac", ""}}));
    for (const char *secret : {"Zo", "Brien", "ada", "RegisterProduct", "SN-4411"})
        EXPECT_FALSE(log.contains(QString::fromUtf8(secret))) << secret;
}

// The input check as a table: each empty field alone and all three; only those labels turn into
// the grey label and the red message, the line reads the failure in grey, nothing is sent; the
// next try puts the plain labels back first.
TEST_F(RegistrationFormTest, EmptyFieldsAreMarkedAndNothingIsSent)
{
    const QString required = text("SETTINGS_ERROR_REQUIREDFIELD");
    const struct {
        const char *name;
        bool first, last, email; // filled
    } rows[] = {{"first name empty", false, true, true},
                {"last name empty", true, false, true},
                {"e-mail empty", true, true, false},
                {"all empty", false, false, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        fill(row.first ? QStringLiteral("Ada") : QString(), row.last ? QStringLiteral("Byron") : QString(),
             row.email ? QStringLiteral("ada@example.com") : QString());
        window.guidance.clear();
        window.colours.clear();
        RegistrationForm form(window, reachable, controls, mainWindowOptions());
        EXPECT_EQ(registerOnce(form), RegOutcome::FieldsMissing);
        const struct {
            QLabel *label;
            bool filled;
            const char *key;
        } labels[] = {{controls.firstNameLabel, row.first, "SETTINGS_LABEL_FIRSTNAME"},
                      {controls.lastNameLabel, row.last, "SETTINGS_LABEL_LASTNAME"},
                      {controls.emailLabel, row.email, "SETTINGS_LABEL_EMAILADDRESS"}};
        for (const auto &label : labels) {
            if (label.filled) {
                EXPECT_EQ(label.label->textFormat(), Qt::PlainText);
                EXPECT_EQ(label.label->text(), text(label.key));
            } else {
                EXPECT_EQ(label.label->textFormat(), Qt::RichText);
                EXPECT_EQ(label.label->text(), RegistrationForm::requiredFieldText(text(label.key), required));
            }
        }
        EXPECT_EQ(window.guidance, QStringList{text("SETTINGS_ERROR_REGISTRATIONFAILED")});
        EXPECT_EQ(window.colours, QList<QColor>{hvui::HVStaticMethods::gray70Color()});
    }
    EXPECT_TRUE(server.requests().isEmpty());

    // Filled again: the labels are plain before the request goes.
    server.answer(QStringLiteral("default"), {.body = QStringLiteral("<s>registered</s>")});
    fill(QStringLiteral("Ada"), QStringLiteral("Byron"), QStringLiteral("ada@example.com"));
    RegistrationForm form(window, reachable, controls, mainWindowOptions());
    EXPECT_EQ(registerOnce(form), RegOutcome::AlreadyRegistered);
    EXPECT_EQ(controls.emailLabel->text(), text("SETTINGS_LABEL_EMAILADDRESS"));
    EXPECT_EQ(server.requests().size(), 1);
}

// The composed label escapes the texts it is made of.
TEST_F(RegistrationFormTest, TheRequiredFieldTextIsMadeOfEscapedParts)
{
    const QString composed = RegistrationForm::requiredFieldText(QStringLiteral("<b>Name</b>"), QStringLiteral("a & b"));
    EXPECT_TRUE(composed.contains(QStringLiteral("&lt;b&gt;Name&lt;/b&gt;")));
    EXPECT_TRUE(composed.contains(QStringLiteral("a &amp; b")));
    EXPECT_TRUE(composed.contains(QStringLiteral("&nbsp;&nbsp;")));
}

// Not connected: the line, dialog 18 with its text, nothing sent; a name that does not resolve
// is refused by the real reachability.
TEST_F(RegistrationFormTest, ANotConnectedRegistrationShowsDialog18AndSendsNothing)
{
    writeBundle({{QStringLiteral("HVRegistrationReachabilityHost"), QStringLiteral("no-such-host.invalid")}});
    RegistrationForm form(window, Reachability::system(), controls, mainWindowOptions());
    EXPECT_EQ(registerOnce(form), RegOutcome::NotConnected);
    EXPECT_EQ(window.guidance, QStringList{text("SETTINGS_ERROR_NOTCONNECTED")});
    ASSERT_EQ(window.dialogs.size(), 1);
    EXPECT_EQ(window.dialogs.at(0).state, 18);
    EXPECT_EQ(window.dialogs.at(0).guidance, text("SETTINGS_BUTTON_GOTOREGISTERDRIVE"));
    EXPECT_TRUE(server.requests().isEmpty());
}

// The reachability table, interactive and not: only class 2 approves at once; class 1 asks when
// interactive ("Connect" approves, "Cancel" refuses); 0, 3 and 4 alert when interactive. The host
// is plain text in the alerts. The interactive form shows them before anything is sent.
TEST_F(RegistrationFormTest, TheReachabilityTableAndItsAlerts)
{
    const QString host = QStringLiteral("<b>www.example.com</b>");
    struct Seen {
        QString title, text;
        Qt::TextFormat format = Qt::AutoText;
        QStringList buttons;
    };
    QList<Seen> seen;
    QString press;
    QTimer robot;
    QObject::connect(&robot, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        Seen s{box->windowTitle(), box->text(), box->textFormat(), {}};
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *b : box->buttons()) {
            s.buttons.append(b->text());
            if (b->text() == press)
                chosen = b;
        }
        seen.append(s);
        (chosen ? chosen : box->buttons().first())->click();
    });
    robot.start(20);

    for (const bool interactive : {false, true}) {
        for (int reachClass = 0; reachClass <= 4; ++reachClass) {
            SCOPED_TRACE(std::to_string(reachClass) + (interactive ? " interactive" : ""));
            seen.clear();
            press = QStringLiteral("Connect");
            const bool approved = connectivityApprovedForClass(reachClass, host, interactive);
            EXPECT_EQ(approved, reachClass == 2 || (interactive && reachClass == 1));
            if (!interactive || reachClass == 2) {
                EXPECT_TRUE(seen.isEmpty());
                continue;
            }
            ASSERT_EQ(seen.size(), 1);
            EXPECT_EQ(seen.at(0).format, Qt::PlainText);
            if (reachClass == 1) {
                EXPECT_EQ(seen.at(0).title, QStringLiteral("Will connect to the internet"));
                EXPECT_EQ(seen.at(0).text, QStringLiteral("Your computer must connect to the internet before getting %1. Do you want to proceed?").arg(host));
                EXPECT_EQ(seen.at(0).buttons, (QStringList{QStringLiteral("Connect"), QStringLiteral("Cancel")}));
            } else {
                EXPECT_EQ(seen.at(0).title, QStringLiteral("Can't reach the internet"));
                EXPECT_EQ(seen.at(0).text, QStringLiteral("Your computer could not connect to %1.").arg(host));
                EXPECT_EQ(seen.at(0).buttons, QStringList{QStringLiteral("OK")});
            }
        }
    }
    press = QStringLiteral("Cancel");
    EXPECT_FALSE(connectivityApprovedForClass(1, host, true));

    // The first-run form's alerts come before the request: refused after "Cancel", nothing sent.
    FixedReachability automatic(1);
    seen.clear();
    RegistrationForm form(window, automatic, controls, {.interactive = true, .fieldsMissingColor = Qt::red,
                                                        .notConnectedColor = hvui::HVStaticMethods::gray70Color()});
    EXPECT_EQ(registerOnce(form), RegOutcome::NotConnected);
    EXPECT_EQ(seen.size(), 1);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(window.colours, QList<QColor>{hvui::HVStaticMethods::gray70Color()});
    press = QStringLiteral("Connect");
    server.answer(QStringLiteral("default"), {.body = QStringLiteral("<s>success</s>")});
    EXPECT_EQ(registerOnce(form), RegOutcome::Registered);
    EXPECT_EQ(server.requests().size(), 1);
}


// The form's side of the traced run below: a reply whose external entity names the file given.
// Runs only as that child.
TEST_F(RegistrationFormTest, ExternalEntityReplyUnderTrace)
{
    const QByteArray secret = qgetenv("HV_REGISTRATION_SECRET_FILE");
    if (secret.isEmpty())
        GTEST_SKIP() << "run by AnExternalEntityNamingALocalFileIsNeverOpened";
    server.answer(QStringLiteral("default"),
                  {.body = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY x SYSTEM \"file://%1\">]><s>&x;</s>")
                               .arg(QString::fromUtf8(secret))});
    RegistrationForm form(window, reachable, controls, mainWindowOptions());
    EXPECT_EQ(registerOnce(form), RegOutcome::Failed);
    EXPECT_EQ(server.requests().size(), 1);
}

// The external entity's file is never opened: the child above runs under strace, which records
// every openat of the program and the server.
TEST_F(RegistrationFormTest, AnExternalEntityNamingALocalFileIsNeverOpened)
{
    if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
        GTEST_SKIP() << "strace is not installed";
    const QString secret = writeFile(QStringLiteral("entity-target.txt"), "success");
    const QString trace = tempPath(QStringLiteral("openat.log"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HV_REGISTRATION_SECRET_FILE"), secret);
    // The leak checker cannot run under a tracer.
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       sanitizer.isEmpty() ? QStringLiteral("detect_leaks=0") : sanitizer + QStringLiteral(":detect_leaks=0"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("strace"), {QStringLiteral("-f"), QStringLiteral("-e"), QStringLiteral("trace=openat"), QStringLiteral("-o"), trace,
                                           QCoreApplication::applicationFilePath(),
                                           QStringLiteral("--gtest_filter=RegistrationFormTest.ExternalEntityReplyUnderTrace")});
    ASSERT_TRUE(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    ASSERT_EQ(child.exitCode(), 0) << output.right(4000).toStdString();
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(4000).toStdString();
    QFile log(trace);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray calls = log.readAll();
    // The trace sees the files the child does open (the server's certificate, its authority file).
    EXPECT_TRUE(calls.contains("certificate.pem\", O_RDONLY")) << "strace recorded no file of the child";
    EXPECT_FALSE(calls.contains(QFile::encodeName(secret)));
}

} // namespace webtest
