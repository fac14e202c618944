/*
 * Lets the user choose where retrieved files go: back to their original place, or into a retrieve
 * folder kept in the user's settings. The constructor loads the interface, adds the two buttons,
 * connects the signals and ends in mode 0. The radio buttons lead to setMode(), which sets the
 * restore path and what is enabled. Typing, browsing and synchronizeRetrievalFolderTextField()
 * meet in the folder field, whose text is shared through RetrieveFolderSyncPath. The setting
 * itself is written in applyButtonAction() alone, after a modal confirmation. Outlets can be null,
 * so they are checked before use.
 */
#include "app/restore-browser/HVDestinationChooserController.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/views/RetrieveFolderSyncPath.h"
#include "logkit/FRLogger.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/ModalSession.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVStaticMethods.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextCursor>
#include <QTextEdit>

#include <mutex>

namespace hvapp {

using platform::ui::CGRect;
using platform::ui::MainBundle;
using platform::ui::ModalSession;
using platform::ui::UserDefaults;
using platform::ui::YUpGeometry;

const QString HVDestinationChooserController::kInterfaceName = QStringLiteral("DestinationChooser");
const QString HVDestinationChooserController::kSettingKeyPath = QStringLiteral("values.KestroveRestoreFolderSettingKey");

// The interface builder's access to the outlets.
struct DestinationChooserOutlets {
    static void connect(HVDestinationChooserController &c, QWidget *view, QRadioButton *top, QRadioButton *bottom,
                        QLabel *heading, QTextEdit *sublabel, QLineEdit *field, QTextEdit *topLabel,
                        QTextEdit *bottomLabel, QTextEdit *folderLabel)
    {
        c.setView(view);
        c._topRadioButton = top;
        c._bottomRadioButton = bottom;
        c._headingLabel = heading;
        c._retrievalFolderSublabel = sublabel;
        c._retrievalFolderTextField = field;
        c._topLabel = topLabel;
        c._bottomLabel = bottomLabel;
        c._retrievalFolderLabel = folderLabel;
    }
};

namespace {

QString chooserText(const char *key) { return MainBundle::localizedString(QString::fromLatin1(key)); }

// A run of text in the system font of size 12, bold or plain; a text view's content is a list of
// them, inserted as plain text (a path or a name never becomes markup).
struct Run {
    QString text;
    bool bold = false;
};
using StyledText = QList<Run>;

QString line(const QString &text) { return text + QLatin1Char('\n'); }
StyledText boldString(const QString &text) { return {Run{text, true}}; }
StyledText plainString(const QString &text) { return {Run{text, false}}; }
StyledText concat(const StyledText &first, const StyledText &second) { return first + second; }

QFont systemFont(bool bold)
{
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setBold(bold);
    return font;
}

// Replaces the view's whole content, run by run. A null view is accepted, so localize() and
// setRestorePath() can pass their outlets on unchecked.
void setStyledText(QTextEdit *view, const StyledText &runs)
{
    if (!view)
        return;
    view->clear();
    QTextCursor cursor(view->document());
    for (const Run &run : runs) {
        QTextCharFormat format;
        // Each run carries its own format; without one, inserted text would take on that of the
        // text before the cursor, and a plain run after a bold one would turn bold.
        format.setFont(systemFont(run.bold));
        cursor.insertText(run.text, format);
    }
}

// A read-only, frameless, transparent text view without scroll bars.
QTextEdit *makeTextView(QWidget *parent, const QRect &frame)
{
    auto *view = new QTextEdit(parent);
    view->setGeometry(frame);
    view->setReadOnly(true);
    view->setAcceptRichText(false);
    view->setFrameShape(QFrame::NoFrame);
    view->setFocusPolicy(Qt::NoFocus);
    // Must come after setReadOnly(true), which sets the interaction flags itself and would make
    // the text selectable with the mouse again.
    view->setTextInteractionFlags(Qt::NoTextInteraction);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    view->document()->setDocumentMargin(0);
    return view;
}

// The card, 980 × 460 (the Retrieve screen's area): the heading, the two choices with their
// texts, the current-retrieve-folder line, the folder field and the hint under it. The browse and
// apply buttons are made by the controller at their own frames (y up): the field ends left of
// browse on its centre line, the hint ends left of apply.
void buildDestinationChooser(QObject *owner)
{
    auto *controller = qobject_cast<HVDestinationChooserController *>(owner);
    if (!controller)
        return;
    auto *view = new QWidget();
    view->resize(980, 460);
    auto *heading = new QLabel(view);
    heading->setGeometry(40, 46, 900, 20);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(systemFont(true));
    auto *top = new QRadioButton(view);
    top->setGeometry(40, 74, 20, 20);
    auto *topLabel = makeTextView(view, QRect(68, 74, 872, 52));
    auto *bottom = new QRadioButton(view);
    bottom->setGeometry(40, 140, 20, 20);
    auto *bottomLabel = makeTextView(view, QRect(68, 140, 872, 52));
    auto *folderLabel = makeTextView(view, QRect(68, 230, 872, 52));
    auto *field = new QLineEdit(view);
    field->setGeometry(68, 377, 740, 26); // browse: x 826, y 373 to 409; apply from y 403
    field->setFont(systemFont(false));
    auto *sublabel = makeTextView(view, QRect(68, 410, 500, 40)); // apply from x 579
    DestinationChooserOutlets::connect(*controller, view, top, bottom, heading, sublabel, field, topLabel, bottomLabel,
                                       folderLabel);
}

// Makes a button that starts disabled; setMode() and setApplyEnabled() lift the flag later. The
// frame's y is measured upwards from the bottom of the parent: browse, at 51 with height 36 in a
// card 460 high, lands at 460 - 51 - 36 = 373 from the top. With no view there is no height to
// convert with, so the frame is left unset.
hvui::GradButton *makeButton(QWidget *view, const CGRect &frame, int scheme, const QString &title)
{
    auto *button = new hvui::GradButton(view);
    button->setText(title);
    hvui::HVStaticMethods::prepareButton(button);
    button->setFScheme(scheme);
    if (view)
        YUpGeometry::setFrame(button, frame);
    button->enableRolloverState(true);
    button->setFShadowFlag(true);
    button->setFDisabledFlag(true);
    return button;
}

bool isExistingFolder(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isDir();
}

} // namespace

void HVDestinationChooserController::registerInterface()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        platform::ui::InterfaceRegistry::instance().registerInterface(kInterfaceName, buildDestinationChooser);
    });
}

// The order matters: the interface has to be registered before initWithNibName() can find it by
// name, and the outlets have to be there before the signals are connected and the texts set. The
// closing setMode() calls need the buttons as well.
HVDestinationChooserController::HVDestinationChooserController(QObject *parent) : FRViewController(parent)
{
    registerInterface();
    initWithNibName(kInterfaceName);
    _restorePath = storedRetrieveFolderOrHome();
    QWidget *card = view();
    _browseButton = makeButton(card, CGRect{826, 51, 116, 36}, 3, chooserText("GENERIC_BUTTON_BROWSE"));
    _browseButton->cell()->setTarget(this);
    // The cell holds the action as a method name, so browseButtonAction and applyButtonAction have
    // to stay invokable under exactly these names.
    _browseButton->cell()->setAction(QByteArrayLiteral("browseButtonAction"));
    _applyButton = makeButton(card, CGRect{579, 22, 116, 35}, 1, chooserText("GENERIC_BUTTON_APPLY"));
    _applyButton->cell()->setTarget(this);
    _applyButton->cell()->setAction(QByteArrayLiteral("applyButtonAction"));
    if (!card) {
        // No interface: the buttons still answer the flow, owned by the controller.
        _browseButton->setParent(nullptr);
        _applyButton->setParent(nullptr);
    }
    // clicked comes from a click and not from setChecked(), so setMode() can check a radio button
    // without calling these actions again.
    if (_topRadioButton)
        connect(_topRadioButton, &QAbstractButton::clicked, this, [this] { topRadioButtonAction(_topRadioButton); });
    if (_bottomRadioButton)
        connect(_bottomRadioButton, &QAbstractButton::clicked, this, [this] { bottomRadioButtonAction(_bottomRadioButton); });
    if (_retrievalFolderTextField) {
        // textEdited reports the user's edits only. A setText() from code does not reach
        // controlTextDidChange(), so openPanelDidEnd() and synchronizeRetrievalFolderTextField()
        // update the apply button themselves.
        connect(_retrievalFolderTextField, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
        connect(_retrievalFolderTextField, &QLineEdit::returnPressed, this,
                [] { FERROW_LOG(0, QStringLiteral("action triggered")); });
        connect(_retrievalFolderTextField, &QLineEdit::editingFinished, this,
                [] { FERROW_LOG(0, QStringLiteral("finished editing")); });
        _retrievalFolderTextField->installEventFilter(this);
    }
    localize();
    setRestorePath(_restorePath);
    setMode(1);
    setMode(0);
}

HVDestinationChooserController::~HVDestinationChooserController()
{
    if (_retrievalFolderTextField)
        _retrievalFolderTextField->removeEventFilter(this);
    // With a card the buttons are its children and are deleted with it. Without one they have no
    // parent, so they have to be deleted here.
    if (!view()) {
        delete _browseButton;
        delete _applyButton;
    }
}

bool HVDestinationChooserController::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: a field being destroyed still sends events, and is no QLineEdit any more.
    if (event->type() == QEvent::FocusIn && watched == _retrievalFolderTextField.data())
        FERROW_LOG(0, QStringLiteral("began editing"));
    return FRViewController::eventFilter(watched, event);
}

QString HVDestinationChooserController::homeFolder() { return platform::path::stringByExpandingTildeInPath(QStringLiteral("~/")); }

QString HVDestinationChooserController::storedRetrieveFolderOrHome()
{
    const QString stored = UserDefaults::standard().valueForKeyPath(kSettingKeyPath).toString();
    return stored.isEmpty() ? homeFolder() : stored;
}

// After a change of language the current-retrieve-folder line keeps its old title until
// setRestorePath() runs, for example through reset() in mode 0 or 1.
void HVDestinationChooserController::localize()
{
    if (_headingLabel)
        _headingLabel->setText(chooserText("RETRIEVE_LABEL_RETRIEVEWHERE"));
    setStyledText(_topLabel, concat(boldString(line(chooserText("RETRIEVE_RADIOBUTTON_ORIGINALPLACE"))),
                                    plainString(chooserText("RETRIEVE_LABEL_ORIGINALPLACEDESCRIPTION"))));
    setStyledText(_bottomLabel, concat(boldString(line(chooserText("RETRIEVE_RADIOBUTTON_RETRIEVECONTENT"))),
                                       plainString(chooserText("RETRIEVE_LABEL_RETRIEVEDCONTENTDESCRIPTION"))));
    setStyledText(_retrievalFolderSublabel, plainString(chooserText("RETRIEVE_LABEL_CHANGEFOLDER")));
    if (_browseButton)
        _browseButton->setText(chooserText("GENERIC_BUTTON_BROWSE"));
    if (_applyButton)
        _applyButton->setText(chooserText("GENERIC_BUTTON_APPLY"));
}

// Changes the path in memory and the line that shows it, not the stored setting. Mode 0 can
// therefore put the home folder here, and mode 1 still finds the user's folder in the setting.
void HVDestinationChooserController::setRestorePath(const QString &path)
{
    _restorePath = path;
    setStyledText(_retrievalFolderLabel, concat(boldString(line(chooserText("RETRIEVE_LABEL_CURRENTRETRIEVEFOLDER"))),
                                                plainString(path)));
    if (_retrievalFolderLabel)
        _retrievalFolderLabel->update();
}

void HVDestinationChooserController::setApplyEnabled(bool enabled)
{
    if (_applyButton)
        _applyButton->setFDisabledFlag(!enabled);
}

// The field's text is left alone in both modes, so a folder typed in mode 1 is still there after a
// visit to mode 0.
void HVDestinationChooserController::setMode(int mode)
{
    _mode = mode;
    if (mode == 0) {
        setRestorePath(homeFolder());
        if (_browseButton)
            _browseButton->setFDisabledFlag(true);
        setApplyEnabled(false);
        if (_retrievalFolderTextField)
            _retrievalFolderTextField->setEnabled(false);
        if (_topRadioButton)
            _topRadioButton->setChecked(true); // the pair is exclusive: the bottom one goes off
    } else if (mode == 1) {
        if (_browseButton)
            _browseButton->setFDisabledFlag(false);
        if (_retrievalFolderTextField)
            _retrievalFolderTextField->setEnabled(true);
        // The button goes by the field, the restore path by the setting: with an empty field and
        // "/data/out" stored, apply stays disabled while /data/out is shown as the current folder.
        setApplyEnabled(isTextFieldValid());
        setRestorePath(storedRetrieveFolderOrHome());
        if (_bottomRadioButton)
            _bottomRadioButton->setChecked(true);
    }
}

void HVDestinationChooserController::topRadioButtonAction(QObject *sender)
{
    auto *button = qobject_cast<QAbstractButton *>(sender);
    if (!button || !button->isChecked())
        return;
    if (_bottomRadioButton && _bottomRadioButton != button)
        _bottomRadioButton->setChecked(false);
    setMode(0);
}

void HVDestinationChooserController::bottomRadioButtonAction(QObject *sender)
{
    auto *button = qobject_cast<QAbstractButton *>(sender);
    if (!button || !button->isChecked())
        return;
    if (_topRadioButton && _topRadioButton != button)
        _topRadioButton->setChecked(false);
    setMode(1);
}

bool HVDestinationChooserController::isTextFieldValid() const
{
    if (!_retrievalFolderTextField)
        return false;
    return isExistingFolder(platform::path::stringByExpandingTildeInPath(_retrievalFolderTextField->text()));
}

// Runs at each edit. The text is shared as typed, with its tilde and even when it names no folder,
// so whoever reads the shared path sees a half-typed one too.
void HVDestinationChooserController::controlTextDidChange()
{
    FERROW_LOG(0, QStringLiteral("changed"));
    setApplyEnabled(isTextFieldValid());
    if (_retrievalFolderTextField)
        RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(_retrievalFolderTextField->text());
}

void HVDestinationChooserController::synchronizeRetrievalFolderTextField()
{
    if (_retrievalFolderTextField)
        _retrievalFolderTextField->setText(RetrieveFolderSyncPath::sharedRetrieveFolderSyncPath());
    // Tests the text just put into the field. The restore path still comes from the setting, as
    // the field's folder does not count until it is applied.
    if (isTextFieldValid() && _bottomRadioButton && _bottomRadioButton->isChecked()) {
        setApplyEnabled(true);
        setRestorePath(storedRetrieveFolderOrHome());
    } else {
        setApplyEnabled(false);
    }
}

void HVDestinationChooserController::browseButtonAction(QObject *sender)
{
    // _openPanel clears itself when the dialog is deleted on close, which lets the next browse
    // through.
    if (_openPanel)
        return; // one folder dialog at a time
    QWidget *parent = nullptr;
    if (auto *widget = qobject_cast<QWidget *>(sender))
        parent = widget->window();
    if (!parent && view())
        parent = view()->window();
    auto *panel = new QFileDialog(parent, QString(), homeFolder());
    panel->setFileMode(QFileDialog::Directory);
    panel->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    _openPanel = panel;
    // With this as context the connection ends with the controller, so a dialog that outlives it
    // does not call into a deleted object. value(0) turns an empty selection into an empty path,
    // which openPanelDidEnd() answers with a beep.
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        openPanelDidEnd(result == QDialog::Accepted ? 1 : 0, panel->selectedFiles().value(0));
    });
    panel->open();
}

void HVDestinationChooserController::openPanelDidEnd(int returnCode, const QString &chosenPath)
{
    if (returnCode == 1) {
        if (chosenPath.isEmpty()) {
            QApplication::beep();
        } else {
            if (_retrievalFolderTextField)
                _retrievalFolderTextField->setText(chosenPath);
            RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(chosenPath);
            // Enabled without a check here; applyButtonAction() tests the folder again, so one
            // deleted in the meantime is not applied.
            setApplyEnabled(true);
        }
    }
    // When finished calls this method the dialog is already hidden, so this step serves direct
    // calls. Closing a visible dialog rejects it, and finished then calls this method again with
    // 0, which changes nothing.
    if (_openPanel && _openPanel->isVisible())
        _openPanel->close();
}

void HVDestinationChooserController::applyButtonAction(QObject *sender)
{
    (void)sender;
    // The modal session handles events, so a second click can arrive while the dialog is up;
    // _confirmation stops it from opening another.
    if (!_retrievalFolderTextField || _confirmation)
        return;
    // Kept as a local copy, so the folder checked here is the one applied after the confirmation,
    // whatever happens to the field meanwhile.
    const QString path = platform::path::stringByExpandingTildeInPath(_retrievalFolderTextField->text());
    if (!isExistingFolder(path))
        return;
    // Compares the expanded path with the setting as stored: a stored "~/Docs" differs from its
    // expanded form, so applying that same folder still asks.
    if (path == UserDefaults::standard().valueForKeyPath(kSettingKeyPath).toString())
        return;

    std::unique_ptr<hvui::HVFramelessDialogController> dialog = hvui::HVFramelessDialogController::create();
    if (!dialog)
        return; // logged by the kit; nothing changes without the user's word
    dialog->doStateChange(10);
    // The session can run any event, including one that deletes this controller. The dialog is a
    // local, so it can be ended and destroyed first; members are touched only after the check of
    // alive.
    QPointer<HVDestinationChooserController> alive(this);
    _confirmation = dialog.get();
    ModalSession *session = dialog->beginModalSession();
    while (session->run() == ModalSession::kRunContinues) {
    }
    dialog->endModalSession();
    const int answer = dialog->fButtonValue();
    if (dialog->window())
        dialog->window()->close();
    dialog.reset();
    if (!alive)
        return;
    _confirmation = nullptr;
    if (answer != 2)
        return;

    setRestorePath(path);
    // A failed save is only logged: the new restore path stays in force and the tally starts all
    // the same.
    if (!UserDefaults::standard().setValueForKeyPath(kSettingKeyPath, path))
        KLOG_WARN(QStringLiteral("The retrieve folder could not be saved with the user's settings"));
    if (EcoSystemDelegate *window = EcoSystemController::ecoSystemDelegate())
        window->createTallyThread();
}

} // namespace hvapp
