/*
 * Runs the frameless dialog against a small application folder written for each test, and checks
 * what its states show, how texts with markup appear, and how buttons, check boxes and keys act.
 * The fixture writes a text table and a property list, points the bundle at them and the user
 * defaults at a temporary store, then builds a dialog; the tests move it with doStateChange and
 * read its widgets. Bundle, defaults, interface registry, sound hook and URL opener are
 * process-wide, so the folder is set before a dialog is created, and a test that swaps a hook or
 * registration puts it back.
 */
#include "uikit/GradButton.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessDialogView.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVHelpViewController.h"
#include "uikit/PasswordHintSource.h"

#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/ModalSession.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

using hvui::HVFramelessDialogController;
using platform::ui::MainBundle;
using platform::ui::ModalSession;

namespace {

// Every text key the dialog uses; the test table answers each with itself.
constexpr const char *kDialogTextKeys[] = {
    "ABOUT_LABEL_COPYRIGHT",
    "ABOUT_LABEL_VERSION",
    "BACKUP_BUTTON_CONTINUEANDAPPLYCHANGES",
    "BACKUP_BUTTON_CONTINUEBACKUP",
    "BACKUP_BUTTON_CONTINUETOHOME",
    "BACKUP_BUTTON_GOBACK",
    "BACKUP_BUTTON_SETUPDRIVE",
    "BACKUP_BUTTON_STOPBACKUP",
    "BACKUP_INFO_URL_BCKP2B",
    "BACKUP_INFO_URL_BCKP3B",
    "BACKUP_INFO_URL_BCKP5A_BETTERBEST",
    "BACKUP_INFO_URL_BCKP5A_GOOD",
    "BACKUP_LABEL_BEFORECONTINUING_WITHLABEL",
    "BACKUP_LABEL_BEFORECONTINUING_WITHOUTLABEL",
    "BACKUP_LABEL_BEFOREYOUSTART",
    "BACKUP_LABEL_DISKISFULL",
    "BACKUP_LABEL_GOBACKUPORCONTINUEWITHOUTBACKUP",
    "BACKUP_LABEL_NOBACKUPSTARTED",
    "BACKUP_LABEL_STOPBACKUPPROCESS",
    "BACKUP_NOTIFICATION_APPLYCHANGES",
    "BACKUP_NOTIFICATION_SETUPYOURDRIVE",
    "BACKUP_NOTIFICATION_STOPBACKUP",
    "GENERIC_BUTTON_CANCEL",
    "GENERIC_BUTTON_CONTINUE",
    "GENERIC_BUTTON_EXIT",
    "GENERIC_BUTTON_OK",
    "GENERIC_CHECKBOX_DONTSHOWDIALOGUE",
    "GENERIC_CHECKBOX_ERASEWARNING",
    "GENERIC_ERROR_CANNOTBEINSTALLED",
    "GENERIC_ERROR_CURRENTSYSTEM",
    "GENERIC_ERROR_MINIMUMREQUIREMENT_MAC",
    "GENERIC_HYPERLINK_EULA",
    "GENERIC_HYPERLINK_PRIVACYPOLICY",
    "GENERIC_LABEL_ERASEWARNINGBLURB",
    "GENERIC_LABEL_HVKESTROVE",
    "GENERIC_LABEL_NOSAVEDHINT",
    "GENERIC_LABEL_PASSWORD",
    "GENERIC_LABEL_PASSWORDHINT",
    "GENERIC_LABEL_WARNING",
    "GENERIC_NOTIFICATION_ERASINGDRIVE",
    "HOME_LABEL_NOPARTITIONFOUND",
    "INSTALL_LABEL_INSTALLATIONCANCEL",
    "INSTALL_LABEL_NOTFORMATTED",
    "INSTALL_LABEL_USEAGREE",
    "INSTALL_NOTIFICATION_NOFORMATTEDDRIVE",
    "REQUIREMENTS_INFO_URL_REQ0",
    "RETRIEVE_BUTTON_CANCELRETRIEVING",
    "RETRIEVE_BUTTON_CONTINUERETRIEVING",
    "RETRIEVE_BUTTON_OVERWRITE",
    "RETRIEVE_BUTTON_SKIP",
    "RETRIEVE_CHECKBOX_USETHISCHOICE",
    "RETRIEVE_INFO_URL_FP_RTRV5B",
    "RETRIEVE_INFO_URL_FP_RTRV5C",
    "RETRIEVE_INFO_URL_FP_RTRV6C",
    "RETRIEVE_LABEL_CANCELRETRIEVEROCESS",
    "RETRIEVE_LABEL_CHANGEDIRECTORY",
    "RETRIEVE_LABEL_FILEALREADYEXISTS",
    "RETRIEVE_NOTIFICATION_CANCELRETRIEVING",
    "RETRIEVE_NOTIFICATION_CONFIRMFILEOVERWRITE",
    "RETRIEVE_NOTIFICATION_DRIVEUNPLUGGED",
    "RETRIEVE_NOTIFICATION_DRIVEUNPLUGGEDMESSAGE",
    "SETTINGS_BUTTON_BACKUPDRIVE",
    "SETTINGS_BUTTON_CANCELCHANGE",
    "SETTINGS_BUTTON_CONTINUECHANGE",
    "SETTINGS_BUTTON_ERASEDRIVE",
    "SETTINGS_ERROR_NOTCONNECTED",
    "SETTINGS_INFO_URL_FP_SETS2F",
    "SETTINGS_LABEL_CANNOTRETRIEVEPASSWORD",
    "SETTINGS_LABEL_CHANGINGRETRIEVEFOLDER",
    "SETTINGS_LABEL_WOULDYOULIKETOBACKUP",
    "SETTINGS_NOTIFICATION_BACKUPYOURDRIVE",
    "SETTINGS_NOTIFICATION_NEWSOFTWAREAVAILABLE",
    "UNLOCK_BUTTON_UNLOCK",
    "UNLOCK_INFO_URL_UNLK1B",
    "UNLOCK_INFO_URL_UNLK2",
    "UNLOCK_LABEL_TOOMANYATTEMPTS",
    "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_DESKVAULT",
    "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_ROAMCASE",
    "UNLOCK_LABEL_TOOMANYATTEMPTSTITLE",
    "UNLOCK_LABEL_UNLOCKDRIVE",
    "UNLOCK_LABEL_UNLOCKMYDRIVE",
    "UPDATE_BUTTON_DONTUPDATE",
    "UPDATE_BUTTON_KESTROVE",
    "UPDATE_BUTTON_UPDATE",
    "UPDATE_INFO_URL_UPDT",
    "UPDATE_LABEL_KESTROVE",
    "UPDATE_LABEL_KESTROVESOFTWARE",
    "UPDATE_LABEL_SOFTWAREOVERVIEW",
    "UPDATE_LABEL_TODOWNLOADANDINSTALL",
    "IDS_MESSAGE_UNLOCK_FAILED",
};

// Gives each test a fresh dialog over its own temporary application folder. Because most texts
// equal their keys, a test can name the exact key it expects to see without depending on real
// wording.
class DialogTest : public testsupport::TempDirTest {
protected:
    // Order matters: the base class provides the temporary folder, widgets need the application
    // object, and the files and paths must be in place before create() builds a dialog that looks
    // up its texts.
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        QByteArray table = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>";
        // Three of these keys are added again below with a format as their value. The expected
        // texts, such as "Unlock " followed by the drive name, rely on the later entry replacing
        // the earlier one.
        for (const char *key : kDialogTextKeys)
            table += QByteArray("<key>") + key + "</key><string>" + key + "</string>";
        // Formats take their value where the key says so.
        table += "<key>UNLOCK_LABEL_UNLOCKMYDRIVE</key><string>Unlock %@</string>"
                 "<key>RETRIEVE_LABEL_FILEALREADYEXISTS</key><string>Exists: %@</string>"
                 "<key>ABOUT_LABEL_VERSION</key><string>Version %@</string>";
        writeFile(QStringLiteral("app/Resources/en.lproj/Localizable.strings"), table + "</dict></plist>");
        // The version carries a name and a "v" in front on purpose; the about test expects only
        // "1.2" of it to be shown.
        writeFile(QStringLiteral("app/Info.plist"),
                  "<plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>HV Kestrove v1.2</string></dict></plist>");
        MainBundle::setFolder(tempPath(QStringLiteral("app")));
        MainBundle::setPreferredLanguage(QStringLiteral("en"));
        // A store inside the temporary folder keeps the check box tests from reading or changing
        // the defaults of the person running them.
        platform::ui::UserDefaults::standard().setStorePath(tempPath(QStringLiteral("defaults/UserDefaults.plist")));
        dialog = HVFramelessDialogController::create();
        // A fatal failure in SetUp makes the test framework skip the test body, so the tests can
        // use the dialog without checking it for null.
        ASSERT_NE(dialog, nullptr);
    }

    // Looks a label up by its field name and returns its raw text, which for a rich text label
    // would include the markup.
    QString text(const char *field) const { return dialog->textField(QString::fromLatin1(field))->text(); }

    std::unique_ptr<HVFramelessDialogController> dialog;
};

// One row of the state table: what must be visible after doStateChange(state). A null button title
// means that the button must be hidden, while an empty help tag means that the state leaves the
// tag alone.
struct StateCase {
    int state;
    const char *panel;
    const char *button1;
    const char *button2;
    const char *button3;
    const char *helpTag; // "" : the previous one stays
    const char *guidance;
};

// Walks one dialog through states 0 to 20 in order, without resetting it between rows. That also
// shows that a state clears the panel and buttons of the one before it, and it makes the order of
// the rows part of the expectations.
TEST_F(DialogTest, EachStateShowsItsPanelButtonsGuidanceAndHelpTag)
{
    // Rows 17 and 18 belong together: state 18 sets no guidance, so its expected text is the one
    // state 17 left. Moving or removing row 17 would change what row 18 has to expect.
    const StateCase cases[] = {
        {0, "password", "GENERIC_BUTTON_CANCEL", "UNLOCK_BUTTON_UNLOCK", nullptr, "UNLOCK_INFO_URL_UNLK1B", "Unlock Drive <b>1</b>"},
        {1, "notice", "SETTINGS_BUTTON_ERASEDRIVE", "GENERIC_BUTTON_CANCEL", nullptr, "", "GENERIC_NOTIFICATION_ERASINGDRIVE"},
        {2, "warning", "SETTINGS_BUTTON_ERASEDRIVE", "GENERIC_BUTTON_CANCEL", nullptr, "UNLOCK_INFO_URL_UNLK2", "UNLOCK_LABEL_TOOMANYATTEMPTS"},
        {3, "notice", nullptr, "GENERIC_BUTTON_OK", nullptr, "", "BACKUP_LABEL_DISKISFULL"},
        {4, "warning", "SETTINGS_BUTTON_ERASEDRIVE", "GENERIC_BUTTON_CANCEL", nullptr, "", "HOME_LABEL_NOPARTITIONFOUND"},
        {5, "notice", nullptr, "GENERIC_BUTTON_EXIT", nullptr, "REQUIREMENTS_INFO_URL_REQ0", "GENERIC_ERROR_CANNOTBEINSTALLED"},
        {6, "about", nullptr, "GENERIC_BUTTON_OK", nullptr, "", ""},
        {7, "overwrite", "RETRIEVE_BUTTON_CANCELRETRIEVING", "RETRIEVE_BUTTON_OVERWRITE", "RETRIEVE_BUTTON_SKIP", "RETRIEVE_INFO_URL_FP_RTRV5B", "RETRIEVE_NOTIFICATION_CONFIRMFILEOVERWRITE"},
        {8, "notice", nullptr, "GENERIC_BUTTON_CONTINUE", nullptr, "RETRIEVE_INFO_URL_FP_RTRV5C", "RETRIEVE_NOTIFICATION_DRIVEUNPLUGGED"},
        {9, "notice", "RETRIEVE_BUTTON_CONTINUERETRIEVING", "RETRIEVE_BUTTON_CANCELRETRIEVING", nullptr, "RETRIEVE_INFO_URL_FP_RTRV6C", "RETRIEVE_NOTIFICATION_CANCELRETRIEVING"},
        {10, "notice", "SETTINGS_BUTTON_CANCELCHANGE", "SETTINGS_BUTTON_CONTINUECHANGE", nullptr, "SETTINGS_INFO_URL_FP_SETS2F", "RETRIEVE_LABEL_CHANGEDIRECTORY"},
        {11, "notice", "UPDATE_BUTTON_DONTUPDATE", "UPDATE_BUTTON_UPDATE", nullptr, "UPDATE_INFO_URL_UPDT", "SETTINGS_NOTIFICATION_NEWSOFTWAREAVAILABLE"},
        {12, "notice", "BACKUP_BUTTON_GOBACK", "BACKUP_BUTTON_CONTINUEANDAPPLYCHANGES", nullptr, "BACKUP_INFO_URL_BCKP2B", "BACKUP_NOTIFICATION_APPLYCHANGES"},
        {13, "notice", "BACKUP_BUTTON_CONTINUEBACKUP", "BACKUP_BUTTON_STOPBACKUP", nullptr, "BACKUP_INFO_URL_BCKP3B", "BACKUP_NOTIFICATION_STOPBACKUP"},
        {14, "notice", "BACKUP_BUTTON_SETUPDRIVE", "BACKUP_BUTTON_CONTINUETOHOME", nullptr, "BACKUP_INFO_URL_BCKP5A_BETTERBEST", "BACKUP_NOTIFICATION_SETUPYOURDRIVE"},
        {15, "notice", "BACKUP_BUTTON_SETUPDRIVE", "BACKUP_BUTTON_CONTINUETOHOME", nullptr, "BACKUP_INFO_URL_BCKP5A_BETTERBEST", "BACKUP_NOTIFICATION_SETUPYOURDRIVE"},
        {16, "notice", "BACKUP_BUTTON_GOBACK", "BACKUP_BUTTON_CONTINUETOHOME", nullptr, "BACKUP_INFO_URL_BCKP5A_GOOD", "BACKUP_LABEL_NOBACKUPSTARTED"},
        {17, "notice", "SETTINGS_BUTTON_BACKUPDRIVE", "BACKUP_BUTTON_CONTINUETOHOME", nullptr, "BACKUP_INFO_URL_BCKP5A_GOOD", "SETTINGS_NOTIFICATION_BACKUPYOURDRIVE"},
        {18, "notice", nullptr, "GENERIC_BUTTON_OK", nullptr, "", "SETTINGS_NOTIFICATION_BACKUPYOURDRIVE"}, // guidance stays
        {19, "notWritable", nullptr, "GENERIC_BUTTON_EXIT", nullptr, "", "INSTALL_NOTIFICATION_NOFORMATTEDDRIVE"},
        {20, "update", "UPDATE_BUTTON_DONTUPDATE", "UPDATE_BUTTON_KESTROVE", nullptr, "", "UPDATE_LABEL_KESTROVESOFTWARE"},
    };
    // The name must be set before state 0, whose guidance is built from it. The tags in it are
    // expected back unchanged in the label's text.
    dialog->setFDriveName(QStringLiteral("Drive <b>1</b>"));
    // Carries the last tag that was set from row to row. State 2 sets UNLOCK_INFO_URL_UNLK2, so
    // states 3 and 4, whose tags are empty, must still report it until state 5 sets another. The
    // first row sets a tag, so nothing left by an earlier test matters.
    QString expectedTag;
    for (const StateCase &c : cases) {
        dialog->doStateChange(c.state);
        SCOPED_TRACE(c.state);
        ASSERT_NE(dialog->currentPanel(), nullptr);
        EXPECT_EQ(dialog->currentPanel(), dialog->panel(QString::fromLatin1(c.panel)));
        int shownPanels = 0;
        // Goes through all seven panels rather than just the expected one, so a panel left visible
        // by an earlier state raises the count. isHidden() reads the widget's own flag and so
        // works although the window has not been shown; isVisible() would be false for each of
        // them.
        for (const char *name : {"password", "notice", "warning", "about", "overwrite", "notWritable", "update"})
            shownPanels += dialog->panel(QString::fromLatin1(name))->isHidden() ? 0 : 1;
        EXPECT_EQ(shownPanels, 1);
        // The panel's bottom-left corner is (10, 60) in the y-up content view.
        const QWidget *panel = dialog->currentPanel();
        EXPECT_EQ(panel->x(), 10);
        // Qt measures y downwards from the top, so the distance from the bottom is the content
        // height less the panel's lower edge. With a height of 300, a panel at y 40 that is 200
        // high gives 300 - 240 = 60.
        EXPECT_EQ(dialog->contentView()->height() - (panel->y() + panel->height()), 60);
        const std::pair<hvui::GradButton *, const char *> buttons[] = {
            {dialog->fButton1(), c.button1}, {dialog->fButton2(), c.button2}, {dialog->fButton3(), c.button3}};
        for (const auto &[button, title] : buttons) {
            // A title stands for a visible button and null for a hidden one, so this single
            // comparison fails both for a missing button and for one too many.
            EXPECT_EQ(!button->isHidden(), title != nullptr);
            if (title)
                EXPECT_EQ(button->text(), QString::fromLatin1(title)) << "the title the button draws";
        }
        if (*c.helpTag)
            expectedTag = QString::fromLatin1(c.helpTag);
        // The tag is read through the class and not through this dialog, as it is shared by all
        // dialogs.
        EXPECT_EQ(HVFramelessDialogController::helpFlowTag(), expectedTag);
        EXPECT_EQ(dialog->guidanceText()->text(), QString::fromLatin1(c.guidance));
        EXPECT_EQ(dialog->fWindowTitleTF()->text(),
                  c.state == 19 ? QStringLiteral("INSTALL_LABEL_INSTALLATIONCANCEL")
                  : c.state == 20 ? QStringLiteral("UPDATE_LABEL_KESTROVE") : QStringLiteral("GENERIC_LABEL_HVKESTROVE"));
    }
    // A state outside 0 to 20: the title, no buttons, no panel.
    dialog->doStateChange(21);
    // State 20 had a panel and a second button, so a null panel and a hidden button show that the
    // unknown state removed them and did not merely leave an empty dialog empty.
    EXPECT_EQ(dialog->currentPanel(), nullptr);
    EXPECT_TRUE(dialog->fButton2()->isHidden());
}

// Drive and file names come from outside the application and may look like markup. Both the
// unchanged text and the PlainText format are checked, since under Qt's automatic format detection
// the same string could be rendered as HTML.
TEST_F(DialogTest, OutsideTextsAreShownLiterally)
{
    const QString hostile = QStringLiteral("<img src=\"file:///etc/passwd\"><a href=\"x\">y</a>");
    // Each value is set before the state that uses it, because the state change is what puts it
    // into the label.
    dialog->setFDriveName(hostile);
    dialog->doStateChange(0);
    EXPECT_EQ(dialog->guidanceText()->text(), QStringLiteral("Unlock ") + hostile);
    EXPECT_EQ(dialog->guidanceText()->textFormat(), Qt::PlainText);
    dialog->setOverwriteDynamicString(hostile);
    dialog->doStateChange(7);
    EXPECT_EQ(text("overwriteTF"), QStringLiteral("Exists: ") + hostile);
    EXPECT_EQ(dialog->textField(QStringLiteral("overwriteTF"))->textFormat(), Qt::PlainText);
}

// Covers the coloured variant of the texts: a list of runs, each with a text and a colour, becomes
// one rich text label. Colour needs HTML, so each run has to be escaped for its own characters to
// survive.
TEST_F(DialogTest, AttributedTextsShowTheirRunsInTheirColoursAndMarkupAsTyped)
{
    dialog->doStateChange(0);
    const QColor red(255, 0, 0);
    const QColor grey(70, 70, 70);
    const QString hostile = QStringLiteral("<img src=\"file:///etc/passwd\">&amp;");
    // The middle run holds two blanks and an invalid colour, meaning no colour of its own. The
    // last run already contains "&amp;", which must be escaped once more to be read as those five
    // characters instead of a single ampersand.
    dialog->setAttributedGuidanceText({{QStringLiteral("Wrong"), red}, {QStringLiteral("  "), {}}, {hostile, grey}});
    QLabel *guidance = dialog->guidanceText();
    EXPECT_EQ(guidance->textFormat(), Qt::RichText);
    EXPECT_FALSE(guidance->text().contains(QStringLiteral("<img"))) << "a run's markup is escaped";
    EXPECT_TRUE(guidance->text().contains(hostile.toHtmlEscaped()));
    EXPECT_TRUE(guidance->text().contains(QStringLiteral("color:#ff0000\">Wrong</span>")));
    // 70 is 46 in hexadecimal, so grey (70, 70, 70) is written as #464646.
    EXPECT_TRUE(guidance->text().contains(QStringLiteral("color:#464646\">")));
    EXPECT_EQ(dialog->guidancePlainText(), QStringLiteral("Wrong  ") + hostile) << "two blanks kept";
    // What the person reads: the document's plain text.
    QTextDocument shown;
    // Parsing the label's HTML with Qt's own document checks the result as displayed. HTML
    // normally folds neighbouring blanks into one, so the two blanks survive only if the generated
    // markup protects them.
    shown.setHtml(guidance->text());
    EXPECT_EQ(shown.toPlainText(), QStringLiteral("Wrong  ") + hostile);

    dialog->setAttributedPasswordLabel({{QStringLiteral("Password"), grey}, {QStringLiteral("  invalid"), red}});
    QLabel *label = dialog->textField(QStringLiteral("_passwordLabel"));
    EXPECT_EQ(label->textFormat(), Qt::RichText);
    // The runs can be read back as a list, separate from the HTML in the label.
    EXPECT_EQ(dialog->attributedPasswordLabel().size(), 2);

    // A plain text, or a new state, is plain again.
    dialog->setGuidanceText(hostile);
    // The switch back matters as much as the text: if the label stayed in rich text mode, the tags
    // in this string would be interpreted. The stored runs must go too, or they would no longer
    // match what is shown.
    EXPECT_EQ(guidance->textFormat(), Qt::PlainText);
    EXPECT_EQ(guidance->text(), hostile);
    EXPECT_TRUE(dialog->attributedGuidanceText().isEmpty());
    dialog->setAttributedGuidanceText({{QStringLiteral("IDS_MESSAGE_UNLOCK_FAILED"), red}});
    // The failure line is recognised by its plain text, so colouring it must not stop the first
    // keystroke from clearing it.
    QTest::keyClicks(dialog->fPasswordEnterTF(), QStringLiteral("p"));
    EXPECT_EQ(dialog->guidancePlainText(), QString()) << "the red failure line goes with the first keystroke too";
    dialog->doStateChange(0);
    // The label was given coloured runs above; entering the state again must replace both its text
    // and its format.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("GENERIC_LABEL_PASSWORD"));
}

// Stands in for the drive client. It records which drive was asked for and, as the interface
// demands, leaves the hint untouched when none is stored, so the dialog has to supply its own
// no-hint text.
class FixedHint : public hvui::PasswordHintSource {
public:
    QString stored;
    QString askedFor;
    int GetPasswordHintforBSDName(const QString &bsdName, QString &hint) override
    {
        askedFor = bsdName;
        if (!stored.isEmpty())
            hint = stored;
        return 0;
    }
};

TEST_F(DialogTest, PasswordPanelHintRevealLimitAndFailureLine)
{
    int bassos = 0;
    // Counts the "Basso" sounds instead of playing them. The hook refers to a local variable, so
    // the previous one has to be restored before this test returns.
    const auto previous = platform::ui::SystemSound::setHook([&bassos](const QString &name) { bassos += name == QStringLiteral("Basso"); });
    dialog->doStateChange(0);
    QLineEdit *hint = dialog->fPasswordHintTF();
    EXPECT_TRUE(hint->isHidden());

    // No hint source: "?"; a drive without a stored hint: the no-hint text; hiding hides.
    dialog->fPasswordRevealHintButton()->setChecked(true);
    EXPECT_FALSE(hint->isHidden());
    // No source has been set yet, so there is nobody to ask and the placeholder appears.
    EXPECT_EQ(hint->text(), QStringLiteral("?"));
    FixedHint source;
    dialog->setSharedController(&source);
    dialog->setFBSDName(QStringLiteral("sdc"));
    // The hint is fetched when the button becomes checked, and setting a checked button to checked
    // again emits no signal. It is therefore switched off first whenever a new answer is wanted.
    dialog->fPasswordRevealHintButton()->setChecked(false);
    EXPECT_TRUE(hint->isHidden());
    dialog->fPasswordRevealHintButton()->setChecked(true);
    EXPECT_EQ(source.askedFor, QStringLiteral("sdc"));
    EXPECT_EQ(hint->text(), QStringLiteral("GENERIC_LABEL_NOSAVEDHINT"));
    source.stored = QStringLiteral("<b>my cat</b>");
    dialog->fPasswordRevealHintButton()->setChecked(false);
    dialog->fPasswordRevealHintButton()->setChecked(true);
    EXPECT_EQ(hint->text(), QStringLiteral("<b>my cat</b>"));
    // Tool tips detect rich text by themselves, so the hint is converted to HTML that displays its
    // tags as typed.
    EXPECT_EQ(hint->toolTip(), Qt::convertFromPlainText(QStringLiteral("<b>my cat</b>")));

    // Typing stops at 25 characters; a paste is cut at once; never inside a surrogate pair.
    bassos = 0;
    hint->clear();
    hint->setFocus();
    // Of the 26 letters the first 25 fit; the "z" is dropped with one sound.
    QTest::keyClicks(hint, QStringLiteral("abcdefghijklmnopqrstuvwxyz"));
    EXPECT_EQ(hint->text(), QStringLiteral("abcdefghijklmnopqrstuvwxy"));
    EXPECT_EQ(bassos, 1);
    // Setting 40 characters at once goes past the limit in a single change, so it is cut to 25
    // with one more sound, not one for each lost character.
    hint->setText(QString(40, QLatin1Char('x')));
    EXPECT_EQ(hint->text().size(), 25);
    EXPECT_EQ(bassos, 2);
    // The emoji takes two UTF-16 units, so the text is 24 + 2 + 1 = 27 units long. A cut at 25
    // would keep only the first half of the pair, so the whole emoji goes and 24 characters
    // remain.
    hint->setText(QString(24, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("z"));
    EXPECT_EQ(hint->text(), QString(24, QLatin1Char('x')));

    // The failure line goes with the first keystroke in the password field; other guidance stays.
    dialog->setGuidanceText(QStringLiteral("IDS_MESSAGE_UNLOCK_FAILED"));
    QTest::keyClicks(dialog->fPasswordEnterTF(), QStringLiteral("p"));
    EXPECT_EQ(dialog->guidanceText()->text(), QString());
    // A different guidance text shows that typing removes the failure line only and does not clear
    // the label in general.
    dialog->setGuidanceText(QStringLiteral("Something else"));
    QTest::keyClicks(dialog->fPasswordEnterTF(), QStringLiteral("q"));
    EXPECT_EQ(dialog->guidanceText()->text(), QStringLiteral("Something else"));
    platform::ui::SystemSound::setHook(previous);
}

// The product kind is read when the state is entered, so it is set before each doStateChange(2).
// The first button erases the drive and follows the check box in both directions: ticking enables
// it and clearing the tick disables it again.
TEST_F(DialogTest, WarningStateWordingAndTheUnderstandBox)
{
    dialog->setThisIsADeskvault(true);
    dialog->doStateChange(2);
    EXPECT_EQ(text("fWarningInfoTF"), QStringLiteral("UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_DESKVAULT"));
    dialog->setThisIsADeskvault(false);
    dialog->doStateChange(2);
    EXPECT_EQ(text("fWarningInfoTF"), QStringLiteral("UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_ROAMCASE"));
    EXPECT_FALSE(dialog->fButton1()->isEnabled());
    dialog->fWarningCB()->setChecked(true);
    EXPECT_TRUE(dialog->fButton1()->isEnabled());
    dialog->fWarningCB()->setChecked(false);
    EXPECT_FALSE(dialog->fButton1()->isEnabled());
}

TEST_F(DialogTest, DontShowAgainReadsAndWritesItsDefault)
{
    auto &defaults = platform::ui::UserDefaults::standard();
    // Both keys start from a registered 0; the explicit 1 then applies to the retrieve key alone,
    // so the two states must show different ticks.
    defaults.registerDefaults({{QStringLiteral("KestroveRetrieveCancelDontShowKey"), 0}, {QStringLiteral("KestroveStopBackupDontShowKey"), 0}});
    defaults.setValue(QStringLiteral("KestroveRetrieveCancelDontShowKey"), 1);
    dialog->doStateChange(9);
    EXPECT_TRUE(dialog->fNoticeCB()->isChecked());
    EXPECT_FALSE(dialog->fNoticeCB()->isHidden());
    dialog->fNoticeCB()->setChecked(false);
    // Clearing the tick writes 0 straight away, with no button pressed.
    EXPECT_EQ(defaults.value(QStringLiteral("KestroveRetrieveCancelDontShowKey")).toInt(), 0);
    dialog->doStateChange(13);
    EXPECT_FALSE(dialog->fNoticeCB()->isChecked());
    dialog->fNoticeCB()->setChecked(true);
    EXPECT_EQ(defaults.value(QStringLiteral("KestroveStopBackupDontShowKey")).toInt(), 1);
    // State 13 has its own key. The retrieve key must still be 0, which shows that ticking the box
    // writes only the key of the current state.
    EXPECT_EQ(defaults.value(QStringLiteral("KestroveRetrieveCancelDontShowKey")).toInt(), 0);
    // Written to the store: a fresh read of the file sees both.
    defaults.setStorePath(defaults.storePath());
    EXPECT_EQ(defaults.valueForKeyPath(QStringLiteral("values.KestroveStopBackupDontShowKey")).toInt(), 1);
}

TEST_F(DialogTest, AboutShowsTheVersionWithoutItsPrefix)
{
    dialog->doStateChange(6);
    EXPECT_EQ(text("aboutInfo"), QStringLiteral("Version 1.2\nABOUT_LABEL_COPYRIGHT"));
    EXPECT_FALSE(dialog->contentView()->drawTopDivider());
    // Going on to an ordinary state checks that the divider comes back after the about panel
    // turned it off.
    dialog->doStateChange(3);
    EXPECT_TRUE(dialog->contentView()->drawTopDivider());
}

TEST_F(DialogTest, ModalSessionAnswersContinuesUntilAButtonOrClose)
{
    dialog->doStateChange(3);
    ModalSession *session = dialog->beginModalSession();
    // With no button pressed, one run must return and say that it continues, rather than wait for
    // an answer.
    EXPECT_EQ(session->run(), ModalSession::kRunContinues);
    // The click is queued and not made here, so it arrives while the session is handling events,
    // as a real one would.
    QTimer::singleShot(0, dialog->fButton2(), [this] { QTest::mouseClick(dialog->fButton2(), Qt::LeftButton); });
    int result = ModalSession::kRunContinues;
    // The limit of 100 turns ends the loop with a failed expectation instead of a hang if the
    // click never stops the session.
    for (int i = 0; i < 100 && result == ModalSession::kRunContinues; ++i)
        result = session->run();
    EXPECT_EQ(result, ModalSession::kRunStopped);
    EXPECT_EQ(dialog->fButtonValue(), 2);
    dialog->endModalSession();

    // A fresh dialog closed without a button answers -1.
    auto closed = HVFramelessDialogController::create();
    closed->doStateChange(3);
    // Queued before runModal() because that call blocks until the dialog ends; the close has to
    // come from inside its event handling.
    QTimer::singleShot(0, closed->window(), [&closed] { closed->window()->close(); });
    EXPECT_EQ(closed->runModal(), -1);
}

TEST_F(DialogTest, ReturnActsAsUnlockOnlyInTheUnlockState)
{
    dialog->doStateChange(0);
    // The key goes to the window and not to the password field, and counts as the second button,
    // Unlock.
    QTest::keyClick(dialog->window(), Qt::Key_Return);
    EXPECT_EQ(dialog->fButtonValue(), 2);
    auto other = HVFramelessDialogController::create();
    other->doStateChange(3);
    QTest::keyClick(other->window(), Qt::Key_Return);
    // State 3 shows a second button as well, yet Return must not press it: the value stays at -1,
    // the answer for no button.
    EXPECT_EQ(other->fButtonValue(), -1);
}

TEST_F(DialogTest, MissingInterfaceGivesNoDialog)
{
    // The registry's builder is the kit's; take it away for a moment.
    auto &registry = platform::ui::InterfaceRegistry::instance();
    // The registry is shared by the whole process, so the same builder is registered again below;
    // without it, SetUp of any later test would get no dialog.
    registry.unregisterInterface(QStringLiteral("FramelessDialogWBG"));
    EXPECT_EQ(HVFramelessDialogController::create(), nullptr);
    registry.registerInterface(QStringLiteral("FramelessDialogWBG"), &hvui::buildFramelessDialogInterface);
}

} // namespace

namespace {

TEST_F(DialogTest, AboutLinksOpenOnlyTheLicenceFileAndTheProductSite)
{
    QList<QUrl> opened;
    // Collects the URLs in a list so that no browser or viewer is started. The earlier opener is
    // put back at the end, because this one refers to a local list.
    const auto previous = hvui::HVHelpViewController::setUrlOpener([&opened](const QUrl &url) { opened.append(url); });
    dialog->doStateChange(6);
    // The licence's name is the text of INSTALL_LABEL_USEAGREE (here the key itself): no such file yet.
    dialog->doEULA();
    EXPECT_TRUE(opened.isEmpty());
    // Creating the file is the only change between the two calls, so the missing file alone was
    // what kept the first one from opening anything.
    writeFile(QStringLiteral("app/Resources/INSTALL_LABEL_USEAGREE"), "licence");
    dialog->doEULA();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first(), QUrl::fromLocalFile(tempPath(QStringLiteral("app/Resources/INSTALL_LABEL_USEAGREE"))));

    dialog->doPrivacyPolicy(); // no product site: logs only
    EXPECT_EQ(opened.size(), 1);
    // Replaces the property list while the dialog is open. The next call is expected to find the
    // host without the bundle folder being set again.
    writeFile(QStringLiteral("app/Info.plist"),
              "<plist version=\"1.0\"><dict><key>HVProductSiteHost</key><string>www.example.com</string></dict></plist>");
    dialog->doPrivacyPolicy();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.last().host(), QStringLiteral("www.example.com"));
    EXPECT_EQ(opened.last().scheme(), QStringLiteral("https"));
    // Only the start of the query is compared; the language value at its end is left open.
    EXPECT_TRUE(opened.last().query().startsWith(QStringLiteral("id=hvkestrove&type=privacypolicy&lang=")));
    hvui::HVHelpViewController::setUrlOpener(previous);
}

} // namespace
