/*
 * Runs one frameless window as any of 21 modal dialogs, numbered 0 to 20. create() loads the
 * registered interface, which builds the widgets and hidden panels, prepares them and shows the
 * window. doStateChange() then clears what the previous state left, applies that state's row of
 * kDialogStates, fills in the texts a row cannot hold and shows one panel. A caller goes on with
 * runModal(), or drives the session itself between beginModalSession() and endModalSession().
 * Buttons store 1, 2 or 3 and stop the session, and that number is the answer. The help tag is
 * shared by all instances, while the rest of the state belongs to the controller.
 */
#include "uikit/HVFramelessDialogController.h"

#include "uikit/GradButton.h"
#include "uikit/HVFramelessDialogView.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVHelpViewController.h"
#include "uikit/HVStaticMethods.h"
#include "uikit/HVStringCategory.h"
#include "uikit/PasswordHintSource.h"

#include "platform/core/Logger.h"
#include "platform/core/SystemVersion.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/ModalSession.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/UserDefaults.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>

#include <array>

namespace hvui {

using platform::ui::MainBundle;
using platform::ui::ModalSession;

namespace {
// Counted in QString units (UTF-16), so a character outside the basic plane uses up two of the 25.
constexpr int kHintLimit = 25;
const QPoint kPanelOrigin(10, 60); // y-up, in the content view
constexpr int kDialogWidth = 480;
constexpr int kDialogHeight = 320;
constexpr int kPanelWidth = 460;
constexpr int kPanelHeight = 170;

QString localized(const char *key)
{
    return MainBundle::localizedString(QString::fromLatin1(key));
}

QString fixed(const char *key)
{
    return HVStringCategory::fixLocalizedString(localized(key));
}

// A localized format's "%@" (and "%1$@") filled with one value; the value stays plain text.
QString formatted(const char *key, const QString &value)
{
    // The positional form is normalized before the value goes in, so a value that itself contains
    // "%1$@" is left alone. Only the first "%@" is filled, and the result is not scanned again:
    // "Unlock %1$@" with the value "A%@" gives "Unlock A%@".
    QString format = localized(key);
    format.replace(QStringLiteral("%1$@"), QStringLiteral("%@"));
    const qsizetype at = format.indexOf(QStringLiteral("%@"));
    if (at >= 0)
        format.replace(at, 2, value);
    // A text without a placeholder comes back unchanged. State 1 relies on this when its text uses
    // "%d" instead.
    return format;
}

// One tag for the whole process, not one per dialog. doStateChange writes it, doInfo and
// helpFlowTag read it, and a state without a tag leaves the previous one in force.
QString helpTagStore;

// A table row must name a real panel: None has no name and so no widget, and doStateChange uses
// the widget it looks up without a null test.
enum class Panel { None, Password, Notice, Warning, About, Overwrite, NotWritable, Update };

// The row's position in kDialogStates is the state number, so inserting or reordering rows
// renumbers the states and breaks the match with the switch in doStateChange.
struct DialogStateRow {
    const char *helpTag;   // nullptr: the tag stays
    const char *guidance;  // nullptr: the guidance stays
    // False does not hide the guidance line, it just leaves its visibility as it was.
    bool showGuidance;
    Panel panel;
    // Localization keys of the button titles. A nullptr button stays hidden, because doStateChange
    // hides all three before it reads the row.
    const char *button1;
    const char *button2;
    const char *button3;
};

// Guidance texts that are formats or built are filled in by doStateChange.
constexpr std::array<DialogStateRow, 21> kDialogStates = {{
    {"UNLOCK_INFO_URL_UNLK1B", "UNLOCK_LABEL_UNLOCKMYDRIVE", true, Panel::Password, "GENERIC_BUTTON_CANCEL", "UNLOCK_BUTTON_UNLOCK", nullptr},
    {nullptr, "GENERIC_NOTIFICATION_ERASINGDRIVE", false, Panel::Notice, "SETTINGS_BUTTON_ERASEDRIVE", "GENERIC_BUTTON_CANCEL", nullptr},
    {"UNLOCK_INFO_URL_UNLK2", "UNLOCK_LABEL_TOOMANYATTEMPTS", false, Panel::Warning, "SETTINGS_BUTTON_ERASEDRIVE", "GENERIC_BUTTON_CANCEL", nullptr},
    {nullptr, "BACKUP_LABEL_DISKISFULL", false, Panel::Notice, nullptr, "GENERIC_BUTTON_OK", nullptr},
    {nullptr, "HOME_LABEL_NOPARTITIONFOUND", false, Panel::Warning, "SETTINGS_BUTTON_ERASEDRIVE", "GENERIC_BUTTON_CANCEL", nullptr},
    {"REQUIREMENTS_INFO_URL_REQ0", "GENERIC_ERROR_CANNOTBEINSTALLED", false, Panel::Notice, nullptr, "GENERIC_BUTTON_EXIT", nullptr},
    {nullptr, "", false, Panel::About, nullptr, "GENERIC_BUTTON_OK", nullptr},
    {"RETRIEVE_INFO_URL_FP_RTRV5B", "RETRIEVE_NOTIFICATION_CONFIRMFILEOVERWRITE", true, Panel::Overwrite, "RETRIEVE_BUTTON_CANCELRETRIEVING", "RETRIEVE_BUTTON_OVERWRITE", "RETRIEVE_BUTTON_SKIP"},
    {"RETRIEVE_INFO_URL_FP_RTRV5C", "RETRIEVE_NOTIFICATION_DRIVEUNPLUGGED", false, Panel::Notice, nullptr, "GENERIC_BUTTON_CONTINUE", nullptr},
    {"RETRIEVE_INFO_URL_FP_RTRV6C", "RETRIEVE_NOTIFICATION_CANCELRETRIEVING", false, Panel::Notice, "RETRIEVE_BUTTON_CONTINUERETRIEVING", "RETRIEVE_BUTTON_CANCELRETRIEVING", nullptr},
    {"SETTINGS_INFO_URL_FP_SETS2F", "RETRIEVE_LABEL_CHANGEDIRECTORY", true, Panel::Notice, "SETTINGS_BUTTON_CANCELCHANGE", "SETTINGS_BUTTON_CONTINUECHANGE", nullptr},
    {"UPDATE_INFO_URL_UPDT", "SETTINGS_NOTIFICATION_NEWSOFTWAREAVAILABLE", false, Panel::Notice, "UPDATE_BUTTON_DONTUPDATE", "UPDATE_BUTTON_UPDATE", nullptr},
    {"BACKUP_INFO_URL_BCKP2B", "BACKUP_NOTIFICATION_APPLYCHANGES", false, Panel::Notice, "BACKUP_BUTTON_GOBACK", "BACKUP_BUTTON_CONTINUEANDAPPLYCHANGES", nullptr},
    {"BACKUP_INFO_URL_BCKP3B", "BACKUP_NOTIFICATION_STOPBACKUP", true, Panel::Notice, "BACKUP_BUTTON_CONTINUEBACKUP", "BACKUP_BUTTON_STOPBACKUP", nullptr},
    {"BACKUP_INFO_URL_BCKP5A_BETTERBEST", "BACKUP_NOTIFICATION_SETUPYOURDRIVE", true, Panel::Notice, "BACKUP_BUTTON_SETUPDRIVE", "BACKUP_BUTTON_CONTINUETOHOME", nullptr},
    {"BACKUP_INFO_URL_BCKP5A_BETTERBEST", "BACKUP_NOTIFICATION_SETUPYOURDRIVE", true, Panel::Notice, "BACKUP_BUTTON_SETUPDRIVE", "BACKUP_BUTTON_CONTINUETOHOME", nullptr},
    {"BACKUP_INFO_URL_BCKP5A_GOOD", "BACKUP_LABEL_NOBACKUPSTARTED", true, Panel::Notice, "BACKUP_BUTTON_GOBACK", "BACKUP_BUTTON_CONTINUETOHOME", nullptr},
    {"BACKUP_INFO_URL_BCKP5A_GOOD", "SETTINGS_NOTIFICATION_BACKUPYOURDRIVE", false, Panel::Notice, "SETTINGS_BUTTON_BACKUPDRIVE", "BACKUP_BUTTON_CONTINUETOHOME", nullptr},
    {nullptr, nullptr, false, Panel::Notice, nullptr, "GENERIC_BUTTON_OK", nullptr},
    {nullptr, "INSTALL_NOTIFICATION_NOFORMATTEDDRIVE", true, Panel::NotWritable, nullptr, "GENERIC_BUTTON_EXIT", nullptr},
    {nullptr, "UPDATE_LABEL_KESTROVESOFTWARE", true, Panel::Update, "UPDATE_BUTTON_DONTUPDATE", "UPDATE_BUTTON_KESTROVE", nullptr},
}};

// These names must match the ones FramelessDialogOutlets::build registers, since the panel is
// found by this string.
QString panelName(Panel panel)
{
    switch (panel) {
    case Panel::Password: return QStringLiteral("password");
    case Panel::Notice: return QStringLiteral("notice");
    case Panel::Warning: return QStringLiteral("warning");
    case Panel::About: return QStringLiteral("about");
    case Panel::Overwrite: return QStringLiteral("overwrite");
    case Panel::NotWritable: return QStringLiteral("notWritable");
    case Panel::Update: return QStringLiteral("update");
    case Panel::None: break;
    }
    return {};
}

QLabel *plainLabel(QWidget *parent, const QRect &geometry)
{
    auto *label = new QLabel(parent);
    // Drive names, file names and the like end up in these labels, so markup characters in them
    // must show as typed. The attributed setters switch a label to rich text, and doStateChange
    // switches it back.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(geometry);
    return label;
}

// Sets the three text roles together, so one helper serves labels, check boxes and push buttons,
// which do not draw their text with the same palette role.
void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}
} // namespace

// Builds the "FramelessDialogWBG" interface for its controller: the window, the content view, the
// fields, buttons and the seven panels (positions in the window's y-down terms).
struct FramelessDialogOutlets {
    static void build(QObject *owner)
    {
        // With any other owner nothing is built and _window stays null, which create() tests for.
        auto *c = qobject_cast<HVFramelessDialogController *>(owner);
        if (!c)
            return;
        // The window has no parent, so the controller's destructor deletes it. The widgets below
        // are its descendants and go with it.
        c->_window = new HVFramelessWindow(QRect(0, 0, kDialogWidth, kDialogHeight));
        c->_window->setWindowTitle(QStringLiteral("HV Kestrove"));
        c->_contentView = new HVFramelessDialogView(c->_window);
        c->_contentView->setGeometry(0, 0, kDialogWidth, kDialogHeight);
        c->_titleTF = plainLabel(c->_contentView, QRect(20, 10, kDialogWidth - 40, 22));
        c->_titleTF->setAlignment(Qt::AlignCenter);
        // The guidance line sits in the light band under the title: the band's dark top edge is
        // row 42 (the background's header is 35 high, inset by 7) and the top divider starts at row
        // 76, so the field keeps two rows clear of each and centres its text between them.
        c->_guidanceText = plainLabel(c->_contentView, QRect(20, 44, kDialogWidth - 40, 30));
        c->_guidanceText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        c->_progBarDiag = new QProgressBar(c->_contentView);
        c->_progBarDiag->setGeometry(20, 84, 120, 16);
        c->_progBarDiag->hide();
        c->_infoButton = new GradButton(c->_contentView);
        c->_infoButton->setGeometry(kDialogWidth - 50, 8, 36, 36);
        c->_button1 = new GradButton(c->_contentView);
        c->_button1->setGeometry(60, kDialogHeight - 40, 150, 30);
        c->_button2 = new GradButton(c->_contentView);
        c->_button2->setGeometry(kDialogWidth - 170, kDialogHeight - 40, 150, 30);
        c->_button3 = new GradButton(c->_contentView);
        c->_button3->setGeometry(220, kDialogHeight - 40, 100, 30);
        // The cells must be in place before the target and action lines below, which reach them
        // through cell().
        for (GradButton *b : {c->_button1, c->_button2, c->_button3, c->_infoButton})
            b->setCell(std::make_unique<GradientButtonCell>(QString()));
        c->_button1->cell()->setTarget(c);
        // Actions are method names held as text, so the compiler will not notice if doButton1 and
        // its siblings are renamed and these strings are not.
        c->_button1->cell()->setAction(QByteArrayLiteral("doButton1"));
        c->_button2->cell()->setTarget(c);
        c->_button2->cell()->setAction(QByteArrayLiteral("doButton2"));
        c->_button3->cell()->setTarget(c);
        c->_button3->cell()->setAction(QByteArrayLiteral("doButton3"));
        c->_infoButton->cell()->setTarget(c);
        c->_infoButton->cell()->setAction(QByteArrayLiteral("doInfo"));

        // Panels start hidden and without a position. They share one area of the dialog, and
        // doStateChange places and shows the one it needs.
        auto panel = [c](const QString &name) {
            auto *view = new QWidget(c->_contentView);
            view->setObjectName(name);
            view->resize(kPanelWidth, kPanelHeight);
            view->hide();
            c->_panels.insert(name, view);
            return view;
        };
        // Registers the label under its name, which is how the rest of the controller finds it.
        // Callers use the result without a null test, so a name changed here must change in every
        // lookup too.
        auto field = [c](QWidget *parent, const char *name, const QRect &geometry) {
            QLabel *label = plainLabel(parent, geometry);
            label->setObjectName(QString::fromLatin1(name));
            c->_fields.insert(QString::fromLatin1(name), label);
            return label;
        };
        QWidget *password = panel(QStringLiteral("password"));
        field(password, "fPasswordInfoTF", QRect(10, 0, 440, 50));
        field(password, "_passwordLabel", QRect(10, 60, 120, 22));
        c->_passwordEnterTF = new QLineEdit(password);
        c->_passwordEnterTF->setEchoMode(QLineEdit::Password);
        c->_passwordEnterTF->setGeometry(140, 60, 300, 24);
        c->_revealHintButton = new QCheckBox(password);
        c->_revealHintButton->setGeometry(10, 100, 20, 20);
        field(password, "fPasswordHintLabel", QRect(34, 100, 100, 22));
        c->_passwordHintTF = new QLineEdit(password);
        c->_passwordHintTF->setGeometry(140, 100, 300, 24);
        c->_passwordHintTF->setReadOnly(false);

        QWidget *notice = panel(QStringLiteral("notice"));
        c->_noticeWarningImage = new QLabel(notice);
        c->_noticeWarningImage->setGeometry(60, 10, 32, 32);
        field(notice, "fNoticeInfoTF", QRect(110, 0, 340, 110));
        c->_noticeCB = new QCheckBox(notice);
        c->_noticeCB->setGeometry(110, 130, 330, 22);

        QWidget *warning = panel(QStringLiteral("warning"));
        field(warning, "fWarningLabel", QRect(10, 0, 100, 20));
        field(warning, "fWarningInfoTitleTF", QRect(110, 0, 340, 30));
        field(warning, "fWarningInfoTF", QRect(110, 32, 340, 50));
        field(warning, "fWarningInfo2TF", QRect(110, 84, 340, 40));
        c->_warningCB = new QCheckBox(warning);
        c->_warningCB->setGeometry(110, 135, 20, 20);
        // The box's text wraps to two lines at this width; its field reaches the panel's bottom so
        // that the second line shows whole.
        field(warning, "fWarningIUnderstandLabel", QRect(134, 135, 310, kPanelHeight - 135));

        QWidget *about = panel(QStringLiteral("about"));
        field(about, "aboutInfo", QRect(110, 10, 340, 60));
        c->_eulaButton = new QPushButton(about);
        c->_eulaButton->setFlat(true);
        c->_eulaButton->setGeometry(10, 130, 210, 22);
        c->_privacyButton = new QPushButton(about);
        c->_privacyButton->setFlat(true);
        c->_privacyButton->setGeometry(240, 130, 210, 22);

        QWidget *overwrite = panel(QStringLiteral("overwrite"));
        field(overwrite, "overwriteTF", QRect(70, 0, 380, 100));
        c->_overwriteUseThisChoiceCB = new QCheckBox(overwrite);
        c->_overwriteUseThisChoiceCB->setGeometry(70, 120, 380, 22);

        QWidget *notWritable = panel(QStringLiteral("notWritable"));
        field(notWritable, "fNotWritableInfoTF", QRect(70, 0, 380, 130));
        QWidget *update = panel(QStringLiteral("update"));
        field(update, "fUpdateInfoTF", QRect(10, 0, 440, 130));

        // toggled also fires when code changes a box, not just on a click. That is why
        // doStateChange blocks the signals of the notice and warning boxes while it presets them.
        QObject::connect(c->_revealHintButton, &QCheckBox::toggled, c, [c] { c->doRevealHint(); });
        QObject::connect(c->_warningCB, &QCheckBox::toggled, c, [c] { c->doIUnderstand(); });
        QObject::connect(c->_noticeCB, &QCheckBox::toggled, c, [c] { c->applyDontShowRetrieveDialog(); });
        QObject::connect(c->_eulaButton, &QPushButton::clicked, c, [c] { c->doEULA(); });
        QObject::connect(c->_privacyButton, &QPushButton::clicked, c, [c] { c->doPrivacyPolicy(); });
        // textEdited reports typing but not setText, so filling the field from code does not clear
        // an error message.
        QObject::connect(c->_passwordEnterTF, &QLineEdit::textEdited, c, [c] { c->passwordTextChanged(); });
        // textChanged, unlike textEdited, also fires on setText, so a stored hint put in by
        // doRevealHint is held to the same length limit as a typed one.
        QObject::connect(c->_passwordHintTF, &QLineEdit::textChanged, c, [c] { c->hintTextChanged(); });
        // The built positions are kept because some states shift these two widgets. Each state
        // starts again from here, so the shifts do not add up.
        c->_noticeBodyOrigin = c->_fields.value(QStringLiteral("fNoticeInfoTF"))->pos();
        c->_noticeCBOrigin = c->_noticeCB->pos();
    }
};

void buildFramelessDialogInterface(QObject *owner)
{
    FramelessDialogOutlets::build(owner);
}

namespace {
// The initializer exists for its side effect: it registers the builder during static
// initialization, before create() asks for the interface by the same name. The bool merely gives
// the lambda something to initialize.
const bool kDialogInterfaceRegistered = [] {
    platform::ui::InterfaceRegistry::instance().registerInterface(QStringLiteral("FramelessDialogWBG"),
                                                                  &buildFramelessDialogInterface);
    return true;
}();
} // namespace

HVFramelessDialogController::HVFramelessDialogController() = default;

// Answers null when the interface cannot be loaded. On success the window is already on screen but
// has no state yet, so the caller should go straight on to doStateChange, as runAboutBox does.
std::unique_ptr<HVFramelessDialogController> HVFramelessDialogController::create()
{
    (void)kDialogInterfaceRegistered;
    std::unique_ptr<HVFramelessDialogController> controller(new HVFramelessDialogController);
    // Both tests are needed, because the builder returns without a word when it does not recognize
    // its owner, and the window would then be missing.
    if (!platform::ui::InterfaceRegistry::instance().load(QStringLiteral("FramelessDialogWBG"), controller.get())
        || !controller->_window) {
        KLOG_ERROR(QStringLiteral("FramelessDialogWBG.xib not loaded!"));
        return nullptr;
    }
    controller->awakeFromNib();
    controller->_window->show();
    controller->_window->raise();
    controller->_window->activateWindow();
    return controller;
}

HVFramelessDialogController::~HVFramelessDialogController()
{
    // The session was created with a pointer to the window, so it goes first.
    _session.reset();
    delete _window;
}

QString HVFramelessDialogController::helpFlowTag()
{
    return helpTagStore;
}

// Needs the widgets that the interface load creates, so create() calls it after the load. The hint
// field starts hidden until its check box is ticked, and the event filter on the window lets the
// controller see close and key events.
void HVFramelessDialogController::awakeFromNib()
{
    HVStaticMethods::prepareButton(_infoButton);
    _infoButton->setFScheme(4);
    _infoButton->setFRolloverFlag(true);
    for (GradButton *button : {_button1, _button2, _button3}) {
        HVStaticMethods::prepareButton(button);
        button->setFRolloverFlag(true);
        button->cell()->setFShadowFlag(true);
    }
    _passwordHintTF->hide();
    _window->installEventFilter(this);
}

bool HVFramelessDialogController::eventFilter(QObject *watched, QEvent *event)
{
    // The close event is not consumed: control falls through to the base class and the window
    // still closes.
    if (watched == _window && event->type() == QEvent::Close) {
        // Closing the window ends the session; the button value stays as it was.
        if (_session)
            _session->stop();
        ModalSession::stopModal();
    }
    if (watched == _window && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Key_Return is the main key and Key_Enter the one on the keypad. The button's shortcut
        // names Return alone, so the keypad key depends on this test.
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The shortcut doubles as the mark of a state that accepts Return. doStateChange clears it
        // on every change and sets it again for state 0, so in the other states the key does
        // nothing here.
        if (isReturn && _button2->shortcut() == QKeySequence(Qt::Key_Return) && _button2->isVisible()) {
            doButton2(_button2);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Format and runs change together: guidancePlainText looks at the label's format to decide which
// of the two sources holds the wording.
void HVFramelessDialogController::setGuidanceText(const QString &text)
{
    _guidanceRuns.clear();
    _guidanceText->setTextFormat(Qt::PlainText);
    _guidanceText->setText(text);
}

void HVFramelessDialogController::setAttributedGuidanceText(const AttributedText &runs)
{
    // The runs are kept because the label itself will hold markup, from which guidancePlainText
    // could not give back the bare wording.
    _guidanceRuns = runs;
    _guidanceText->setTextFormat(Qt::RichText);
    _guidanceText->setText(attributedTextToRichText(runs));
}

void HVFramelessDialogController::setAttributedPasswordLabel(const AttributedText &runs)
{
    // The rich format lasts until the next doStateChange, which drops the runs and returns the
    // label to plain text. Call this after the state change, not before it.
    QLabel *label = _fields.value(QStringLiteral("_passwordLabel"));
    _passwordLabelRuns = runs;
    label->setTextFormat(Qt::RichText);
    label->setText(attributedTextToRichText(runs));
}

// Gives the wording without markup, so that passwordTextChanged can compare it with a localized
// message whichever setter was used.
QString HVFramelessDialogController::guidancePlainText() const
{
    return _guidanceText->textFormat() == Qt::RichText ? attributedTextToPlainText(_guidanceRuns) : _guidanceText->text();
}

void HVFramelessDialogController::setOverwriteDynamicString(const QString &fileName)
{
    QLabel *overwrite = _fields.value(QStringLiteral("overwriteTF"));
    // A null name changes nothing and just repaints, while an empty but non-null one is stored and
    // shown. The name is kept as well as displayed because state 7 writes the text again from
    // _overwriteString, so this may be called before or after that state is set.
    if (!fileName.isNull()) {
        _overwriteString = fileName;
        overwrite->setText(formatted("RETRIEVE_LABEL_FILEALREADYEXISTS", fileName));
        setTextColour(overwrite, HVStaticMethods::gray77Color());
    }
    overwrite->update();
}

// Works in a fixed order: reset everything a previous state may have changed, apply the table row,
// let the switch add the texts and extras of the state, then place and show the panel. A new state
// that alters another widget needs a matching reset at the top, or the change leaks into the
// states after it.
void HVFramelessDialogController::doStateChange(int state)
{
    // Recorded even when the number is out of range. applyDontShowRetrieveDialog uses it later to
    // choose the preference to write.
    _state = state;
    // A state's texts are plain.
    _guidanceRuns.clear();
    _guidanceText->setTextFormat(Qt::PlainText);
    _passwordLabelRuns.clear();
    _fields.value(QStringLiteral("_passwordLabel"))->setTextFormat(Qt::PlainText);
    _progBarDiag->hide();
    _contentView->setDrawTopDivider(true);
    for (QWidget *panelView : std::as_const(_panels))
        panelView->hide();
    _titleTF->setText(localized("GENERIC_LABEL_HVKESTROVE"));
    for (QWidget *widget : std::initializer_list<QWidget *>{_button1, _button2, _button3, _noticeCB, _noticeWarningImage})
        widget->hide();
    // Without this, Return would go on pressing the second button in states after the unlock
    // dialog.
    for (GradButton *button : {_button1, _button2, _button3})
        button->setShortcut(QKeySequence());
    // Undoes the shift of moveNoticeLeft, so a state that shows the warning image finds the text
    // back at its right.
    _fields.value(QStringLiteral("fNoticeInfoTF"))->move(_noticeBodyOrigin);
    _noticeCB->move(_noticeCBOrigin);

    // A number outside 0 to 20 leaves the dialog with its title but without a panel or buttons.
    // The guidance text and the help tag keep their previous values.
    if (state < 0 || state >= int(kDialogStates.size())) {
        _contentView->update();
        return;
    }
    const DialogStateRow &row = kDialogStates[size_t(state)];
    if (row.helpTag)
        helpTagStore = QString::fromLatin1(row.helpTag);
    if (row.guidance)
        _guidanceText->setText(localized(row.guidance));
    if (row.showGuidance)
        _guidanceText->show();
    // Enables the button again in both places, the widget and the cell's own flag, because a
    // warning state may have left the first one disabled. The three calls must therefore come
    // before the switch, where warningPanel disables it anew.
    auto showButton = [](GradButton *button, const char *titleKey) {
        if (!titleKey)
            return;
        // The button draws its text as the cell's title.
        button->setText(localized(titleKey));
        button->cell()->setTitle(button->text());
        button->setEnabled(true);
        button->cell()->setFDisabledFlag(false);
        button->show();
    };
    showButton(_button1, row.button1);
    showButton(_button2, row.button2);
    showButton(_button3, row.button3);

    QLabel *noticeInfo = _fields.value(QStringLiteral("fNoticeInfoTF"));
    auto field = [this](const char *name) { return _fields.value(QString::fromLatin1(name)); };
    auto noticeFixed = [&](const char *key) { noticeInfo->setText(fixed(key)); };
    // Moves the body text from x 110 to 60, the column of the warning image, so it is meant for
    // states that leave the image hidden. The offset is taken from the stored origin, not from the
    // current position.
    auto moveNoticeLeft = [&](bool withCheckBox) {
        noticeInfo->move(_noticeBodyOrigin - QPoint(50, 0));
        if (withCheckBox)
            _noticeCB->move(_noticeCBOrigin - QPoint(50, 0));
    };
    // The blocker keeps the preset from counting as a click; otherwise toggled would run
    // applyDontShowRetrieveDialog and write back the preference just read. The key path must be
    // the one that method writes for the same state.
    auto dontShowBox = [&](const char *keyPath) {
        const QSignalBlocker blocker(_noticeCB);
        _noticeCB->setText(localized("GENERIC_CHECKBOX_DONTSHOWDIALOGUE"));
        setTextColour(_noticeCB, HVStaticMethods::gray70Color());
        _noticeCB->setChecked(platform::ui::UserDefaults::standard().valueForKeyPath(QString::fromLatin1(keyPath)).toInt() != 0);
        _noticeCB->show();
    };
    // Shows the erase warning with its box unticked and the first button disabled until
    // doIUnderstand sees a tick. The button is disabled explicitly, since a box that is already
    // unticked sends no signal, and signals are blocked here in any case.
    auto warningPanel = [&](const char *title, const char *body, const char *body2) {
        field("fWarningInfoTitleTF")->setText(fixed(title));
        field("fWarningInfoTF")->setText(fixed(body));
        field("fWarningInfo2TF")->setText(localized(body2));
        field("fWarningLabel")->setText(localized("GENERIC_LABEL_WARNING"));
        field("fWarningIUnderstandLabel")->setText(localized("GENERIC_CHECKBOX_ERASEWARNING"));
        const QSignalBlocker blocker(_warningCB);
        _warningCB->setChecked(false);
        _button1->setEnabled(false);
        _button1->cell()->setFDisabledFlag(true);
    };

    switch (state) {
    case 0:
        // Replaces the text the table row set, which is still an unfilled format at that point.
        _guidanceText->setText(formatted("UNLOCK_LABEL_UNLOCKMYDRIVE", _driveName));
        field("_passwordLabel")->setText(localized("GENERIC_LABEL_PASSWORD"));
        field("_passwordLabel")->show();
        field("fPasswordInfoTF")->setText(HVStringCategory::fixLocalizedString(formatted("UNLOCK_LABEL_UNLOCKDRIVE", _driveName)));
        field("fPasswordHintLabel")->setText(localized("GENERIC_LABEL_PASSWORDHINT"));
        // This is what eventFilter looks for before it treats Return or Enter as a press of the
        // second button.
        _button2->setShortcut(QKeySequence(Qt::Key_Return));
        break;
    case 1:
        // The number reaches either kind of placeholder: formatted fills "%@", and the replace
        // that follows fills "%d".
        _guidanceText->setText(formatted("GENERIC_NOTIFICATION_ERASINGDRIVE", QStringLiteral("3")).replace(QStringLiteral("%d"), QStringLiteral("3")));
        _noticeWarningImage->show();
        break;
    case 2:
        warningPanel("UNLOCK_LABEL_TOOMANYATTEMPTSTITLE",
                     _isADeskvault ? "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_DESKVAULT" : "UNLOCK_LABEL_TOOMANYATTEMPTSBLURB_ROAMCASE",
                     "SETTINGS_LABEL_CANNOTRETRIEVEPASSWORD");
        break;
    case 3:
        _noticeWarningImage->show();
        noticeFixed("BACKUP_LABEL_DISKISFULL");
        break;
    case 4:
        warningPanel("INSTALL_NOTIFICATION_NOFORMATTEDDRIVE", "INSTALL_LABEL_NOTFORMATTED", "GENERIC_LABEL_ERASEWARNINGBLURB");
        break;
    case 5:
        _noticeWarningImage->show();
        // The running system's name and the minimum requirement form two paragraphs, with a blank
        // line between them.
        noticeInfo->setText(formatted("GENERIC_ERROR_CURRENTSYSTEM", platform::core::SystemVersion::displayName())
                            + QStringLiteral("\n\n") + localized("GENERIC_ERROR_MINIMUMREQUIREMENT_MAC"));
        break;
    case 6: {
        // Lasts for this state alone, as the reset at the top turns the divider on again.
        _contentView->setDrawTopDivider(false);
        _eulaButton->setText(localized("GENERIC_HYPERLINK_EULA"));
        _privacyButton->setText(localized("GENERIC_HYPERLINK_PRIVACYPOLICY"));
        for (QPushButton *link : {_eulaButton, _privacyButton}) {
            setTextColour(link, HVStaticMethods::blueColor());
            QFont font = link->font();
            font.setUnderline(true);
            link->setFont(font);
        }
        _eulaButton->setStyleSheet(QStringLiteral("text-align: right; border: none;"));
        _privacyButton->setStyleSheet(QStringLiteral("text-align: left; border: none;"));
        QString version = MainBundle::infoString(QStringLiteral("CFBundleShortVersionString"));
        // The prefix is 13 characters long, so "HV Kestrove v1.2" becomes "1.2". A version without
        // the prefix is used as it is.
        if (version.startsWith(QStringLiteral("HV Kestrove v")))
            version = version.mid(13);
        field("aboutInfo")->setText(formatted("ABOUT_LABEL_VERSION", version) + QLatin1Char('\n') + localized("ABOUT_LABEL_COPYRIGHT"));
        break;
    }
    case 7:
        setTextColour(_guidanceText, HVStaticMethods::gray77Color());
        // Uses the name last given to setOverwriteDynamicString, so it can be set before this
        // state is entered.
        field("overwriteTF")->setText(formatted("RETRIEVE_LABEL_FILEALREADYEXISTS", _overwriteString));
        setTextColour(field("overwriteTF"), HVStaticMethods::gray77Color());
        _overwriteUseThisChoiceCB->setText(localized("RETRIEVE_CHECKBOX_USETHISCHOICE"));
        setTextColour(_overwriteUseThisChoiceCB, HVStaticMethods::gray77Color());
        break;
    case 8:
        noticeFixed("RETRIEVE_NOTIFICATION_DRIVEUNPLUGGEDMESSAGE");
        _noticeWarningImage->show();
        break;
    case 9:
        // State 9 must stay paired with this key in applyDontShowRetrieveDialog, as state 13 is
        // with its own.
        dontShowBox("values.KestroveRetrieveCancelDontShowKey");
        noticeFixed("RETRIEVE_LABEL_CANCELRETRIEVEROCESS");
        moveNoticeLeft(true);
        break;
    case 10: noticeFixed("SETTINGS_LABEL_CHANGINGRETRIEVEFOLDER"); moveNoticeLeft(false); break;
    case 11: noticeFixed("UPDATE_LABEL_TODOWNLOADANDINSTALL"); moveNoticeLeft(false); break;
    case 12: noticeFixed("BACKUP_LABEL_BEFOREYOUSTART"); moveNoticeLeft(false); break;
    case 13:
        dontShowBox("values.KestroveStopBackupDontShowKey");
        noticeFixed("BACKUP_LABEL_STOPBACKUPPROCESS");
        moveNoticeLeft(true);
        break;
    case 14: noticeFixed("BACKUP_LABEL_BEFORECONTINUING_WITHLABEL"); moveNoticeLeft(false); break;
    case 15: noticeFixed("BACKUP_LABEL_BEFORECONTINUING_WITHOUTLABEL"); moveNoticeLeft(false); break;
    case 16: noticeFixed("BACKUP_LABEL_GOBACKUPORCONTINUEWITHOUTBACKUP"); moveNoticeLeft(false); break;
    case 17: noticeFixed("SETTINGS_LABEL_WOULDYOULIKETOBACKUP"); moveNoticeLeft(false); break;
    case 18:
        _noticeWarningImage->show();
        noticeFixed("SETTINGS_ERROR_NOTCONNECTED");
        break;
    case 19:
        field("fNotWritableInfoTF")->setText(fixed("INSTALL_LABEL_NOTFORMATTED"));
        // Overrides the product title set at the top; the next state change puts that back.
        _titleTF->setText(localized("INSTALL_LABEL_INSTALLATIONCANCEL"));
        break;
    case 20:
        field("fUpdateInfoTF")->setText(fixed("UPDATE_LABEL_SOFTWAREOVERVIEW"));
        _titleTF->setText(localized("UPDATE_LABEL_KESTROVE"));
        break;
    default:
        break;
    }

    // At the built height of 320 the panel's top lands at 320 - 60 - 170 = 90. Its bottom is then
    // at 260, which keeps it clear of the buttons that start at 280.
    QWidget *shown = _panels.value(panelName(row.panel));
    // The panel's origin is (10, 60) from the content view's bottom-left corner.
    shown->move(kPanelOrigin.x(), _contentView->height() - kPanelOrigin.y() - shown->height());
    shown->show();
    // Comes after show(), so the field is no longer inside a hidden panel when it is given the
    // focus.
    if (state == 0)
        _passwordEnterTF->setFocus();
    _contentView->update();
}

// Asks isHidden rather than isVisible, so the panel picked by doStateChange is found even while
// the window itself is not on screen. Null means that no panel is chosen.
QWidget *HVFramelessDialogController::currentPanel() const
{
    for (QWidget *panelView : _panels) {
        if (!panelView->isHidden())
            return panelView;
    }
    return nullptr;
}

// This and textField answer null for a name that was not registered during the build.
QWidget *HVFramelessDialogController::panel(const QString &name) const { return _panels.value(name); }
QLabel *HVFramelessDialogController::textField(const QString &name) const { return _fields.value(name); }

void HVFramelessDialogController::setupIndeterminateDiagnosticsProgressIndicator()
{
    // An equal minimum and maximum of 0 puts a QProgressBar into its busy display, with no
    // percentage.
    _progBarDiag->setRange(0, 0);
    _progBarDiag->show();
    // Draws at once instead of waiting for the event loop, so the bar appears even if the caller
    // goes straight into long work.
    _progBarDiag->repaint();
}

void HVFramelessDialogController::takeDownDiagnosticsProgressIndicator()
{
    _progBarDiag->hide();
    // x 20 is the label's position as built; its row is left alone.
    _guidanceText->move(20, _guidanceText->y());
}

// The value must be stored before the session stops, because runModal reads it as soon as its loop
// ends. _session is null if the dialog was not started through beginModalSession, and then the
// static stop alone ends the modal state.
void HVFramelessDialogController::finish(int value)
{
    _buttonValue = value;
    if (_session)
        _session->stop();
    ModalSession::stopModal();
}

void HVFramelessDialogController::doButton1(QObject *) { finish(1); }
void HVFramelessDialogController::doButton2(QObject *) { finish(2); }
void HVFramelessDialogController::doButton3(QObject *) { finish(3); }

HVHelpViewController *HVFramelessDialogController::helpViewController()
{
    // Created on first use and shared by all dialogs. release() gives up ownership, so it lives
    // until the process ends. The initializer runs once, so if creation fails the null stays and
    // doInfo does nothing from then on.
    static HVHelpViewController *const help = HVHelpViewController::create().release();
    return help;
}

void HVFramelessDialogController::doInfo(QObject *)
{
    HVHelpViewController *help = helpViewController();
    if (!help)
        return;
    // Shows the topic of the last state that had a tag, which may have been set by another dialog.
    help->setContent(helpTagStore);
    help->showWindowModally();
}

// The first edit after a failed unlock clears the message. Other guidance stays, since the text
// must equal the localized failure message exactly.
void HVFramelessDialogController::passwordTextChanged()
{
    if (guidancePlainText() == localized("IDS_MESSAGE_UNLOCK_FAILED"))
        setGuidanceText(QString());
}

void HVFramelessDialogController::hintTextChanged()
{
    // The whole surplus goes at once (a paste may bring many characters), never half a surrogate pair.
    const QString text = _passwordHintTF->text();
    if (text.size() <= kHintLimit)
        return;
    // For 30 plain characters the first 25 stay. If the 25th unit is the first half of a surrogate
    // pair, the cut moves back to 24, so the whole character goes.
    qsizetype cut = kHintLimit;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    platform::ui::SystemSound::play(QStringLiteral("Basso"));
    // setText fires textChanged and enters this method again, but the text now fits, so that call
    // returns at the length test and the sound is not repeated.
    _passwordHintTF->setText(text.left(cut));
}

// Looks the hint up afresh on each tick of the box. Without a source the text is "?", which is not
// empty and so does not turn into the "no saved hint" text; an empty answer from a source does.
void HVFramelessDialogController::doRevealHint()
{
    if (!_revealHintButton->isChecked()) {
        _passwordHintTF->hide();
        return;
    }
    QString hint;
    if (_hintSource)
        _hintSource->GetPasswordHintforBSDName(_bsdName, hint);
    else
        hint = QStringLiteral("?");
    if (hint.isEmpty())
        hint = localized("GENERIC_LABEL_NOSAVEDHINT");
    _passwordHintTF->show();
    _passwordHintTF->setText(hint);
    // Taken from the full hint, not from the field, which hintTextChanged may already have
    // shortened to 25 units. The conversion makes markup characters in a hint show literally in
    // the tooltip.
    _passwordHintTF->setToolTip(Qt::convertFromPlainText(hint));
}

void HVFramelessDialogController::doIUnderstand()
{
    const bool on = _warningCB->isChecked();
    // The widget's enabled state and the cell's disabled flag are separate and must change
    // together, as showButton and warningPanel also do.
    _button1->setEnabled(on);
    _button1->cell()->setFDisabledFlag(!on);
    _button1->update();
}

// Writes as soon as the box is toggled, whichever button later closes the dialog. The box is
// shared by all notice states, so _state decides the key, and in states other than 9 and 13
// nothing is stored.
void HVFramelessDialogController::applyDontShowRetrieveDialog()
{
    const int value = _noticeCB->isChecked() ? 1 : 0;
    if (_state == 9)
        platform::ui::UserDefaults::standard().setValueForKeyPath(QStringLiteral("values.KestroveRetrieveCancelDontShowKey"), value);
    else if (_state == 13)
        platform::ui::UserDefaults::standard().setValueForKeyPath(QStringLiteral("values.KestroveStopBackupDontShowKey"), value);
}

void HVFramelessDialogController::doEULA()
{
    // The localized text is itself the file name, so each language can point to its own document.
    const QString name = localized("INSTALL_LABEL_USEAGREE");
    // One plain name of a regular file inside Resources; anything else opens nothing.
    const QString path = MainBundle::resourcePath() + QLatin1Char('/') + name;
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) || !QFileInfo(path).isFile()) {
        KLOG_WARN(QStringLiteral("Licence document \"%1\" not found").arg(name));
        return;
    }
    HVHelpViewController::openExternal(QUrl::fromLocalFile(path));
}

void HVFramelessDialogController::doPrivacyPolicy()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // In strict mode QUrl refuses a malformed host instead of repairing it, so a bad setting ends
    // at the check below.
    url.setHost(MainBundle::infoString(QStringLiteral("HVProductSiteHost")), QUrl::StrictMode);
    url.setPath(QStringLiteral("/"));
    // The language is the first two letters of the locale name: "en_US" gives lang=en.
    url.setQuery(QStringLiteral("id=hvkestrove&type=privacypolicy&lang=")
                 + QString::fromLatin1(QUrl::toPercentEncoding(QLocale().name().left(2))));
    // Opens only on the product site's host; without one the link only logs.
    if (!HVHelpViewController::isAllowedExternal(url)) {
        KLOG_INFO(QStringLiteral("No product site set; privacy policy link not opened"));
        return;
    }
    HVHelpViewController::openExternal(url);
}

// Blocks until the box is dismissed. The state is set before the modal loop starts, and the
// controller, with its window, is destroyed on return.
void HVFramelessDialogController::runAboutBox()
{
    std::unique_ptr<HVFramelessDialogController> dialog = create();
    if (!dialog)
        return;
    dialog->doStateChange(6);
    dialog->runModal();
    if (dialog->window())
        dialog->window()->close();
}

// Calls run() until it reports something other than "continues", so the loop body has nothing to
// do. The result is the number stored by finish(); it is not reset first, so a run ended by
// closing the window returns whatever was there before.
int HVFramelessDialogController::runModal()
{
    ModalSession *session = beginModalSession();
    while (session->run() == ModalSession::kRunContinues) {
    }
    endModalSession();
    return _buttonValue;
}

// The controller keeps ownership of the session. The pointer is good until the next call of this
// method or the controller's destruction, so a caller that drives run() itself must not delete it.
ModalSession *HVFramelessDialogController::beginModalSession()
{
    _session = std::make_unique<ModalSession>(_window);
    return _session.get();
}

// Ends the session but keeps the object, so a pointer from beginModalSession does not dangle here.
// Without a session it does nothing.
void HVFramelessDialogController::endModalSession()
{
    if (_session)
        _session->end();
}

} // namespace hvui
