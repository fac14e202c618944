/*
 * Runs the window of either an updater or an uninstaller, chosen once by the setup's kind.
 * Construction makes the installer, builds every widget for both kinds, then hides and labels them
 * for the first screen. Button presses arrive as named slots, and the current screen plus the
 * _nothingToRemove flag decide whether a press shows the licence, starts an AppSequence or quits.
 * The sequence reports back through the sequence callbacks, which move the window to its final
 * screen or back to the earlier one. applicationWillTerminate() must run while the installer still
 * exists, because it waits for the sequence and then clears the staging folders.
 */
#include "installer/common/AppController.h"

#include "installer/manifest/InstallManifest.h"
#include "installer/window/AboutViewController.h"
#include "installer/window/FramelessBackgroundView.h"
#include "installer/window/HVWindowButtonsControl.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/Workspace.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVHelpViewController.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace installer {

namespace {

constexpr int kWidth = 600;
constexpr int kHeight = 474;

QString text(const char *key)
{
    return platform::ui::MainBundle::localizedString(QString::fromLatin1(key));
}

// Fills each "%@" of a format in turn.
QString filled(QString format, const QStringList &values)
{
    // The search restarts at the front for each value, so a value that itself holds "%@" would
    // take the next one. Surplus values are dropped and surplus placeholders stay: "%@ to %@" with
    // only "1.0" gives "1.0 to %@".
    for (const QString &value : values) {
        const qsizetype at = format.indexOf(QStringLiteral("%@"));
        if (at < 0)
            break;
        format.replace(at, 2, value);
    }
    return format;
}

QLabel *plainLabel(QWidget *parent, const QRect &geometry, bool bold = false)
{
    auto *label = new QLabel(parent);
    // Plain text keeps markup characters in a translated string or a version from being read as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(geometry);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, BaseWindowController::shared77GrayTextColor());
    label->setPalette(palette);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

// Our own warning picture: a yellow triangle with an exclamation mark.
QPixmap warningPicture()
{
    QPixmap picture(32, 32);
    // A new QPixmap holds undefined pixels, so it is cleared before anything is painted on it.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPolygonF triangle{{16, 2}, {30, 29}, {2, 29}};
    painter.setPen(QPen(QColor(150, 110, 0), 1.5));
    painter.setBrush(QColor(250, 200, 40));
    painter.drawPolygon(triangle);
    // The round cap matters for the dot below: a single point drawn with this 3-wide pen comes out
    // as a disc.
    painter.setPen(QPen(QColor(60, 40, 0), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(16, 11), QPointF(16, 20));
    painter.drawPoint(QPointF(16, 25));
    return picture;
}

// Treats a missing path as success. The link test comes first because exists() follows links: a
// dangling link would look absent and be left behind, and a link to a folder would have the
// target's contents removed instead of the link itself.
bool removeFolderAsUser(const QString &path)
{
    QFileInfo info(path);
    if (info.isSymLink())
        return QFile::remove(path);
    return !info.exists() || QDir(path).removeRecursively();
}

} // namespace

// Returns false whether or not the dialog could be created, so a refused system never goes on to
// the window. By systemTooOld(), 10.4.7 is refused, while 10.4.8 and 11.0 pass.
bool AppController::passesStartupGate()
{
    unsigned major = 0;
    unsigned minor = 0;
    unsigned bugFix = 0;
    getSystemVersionMajor(&major, &minor, &bugFix);
    if (!systemTooOld(major, minor, bugFix))
        return true;
    if (std::unique_ptr<hvui::HVFramelessDialogController> dialog = hvui::HVFramelessDialogController::create()) {
        dialog->doStateChange(5);
        dialog->runModal();
    }
    return false;
}

QString AppController::installedInfoPlist()
{
    return platform::Paths::at(platform::Paths::Root::Programs, QStringLiteral("HV Kestrove.app/Contents/Info.plist"));
}

// The order matters: the quit fallback is in place before any screen can call it, the installer
// exists before the tool is staged with it, and the widgets exist before an awake method sets
// their texts.
AppController::AppController(Setup setup, QObject *parent) : BaseWindowController(parent), _setup(std::move(setup))
{
    if (!_setup.quit)
        _setup.quit = [] { QCoreApplication::quit(); };
    _installer = std::make_unique<InstallerController>(*this, _setup.installer);
    // Stays empty for the updater, whose own staging path is asked of the installer at the end of
    // the program.
    if (_setup.kind == Kind::Uninstaller)
        _staging = AppSequence::stageToolForRemoval(*_installer, _setup.installer.toolSource);
    buildWindow();
    // The help window's about link opens the about box.
    if (hvui::HVHelpViewController *help = sharedHelpViewController())
        connect(help, &hvui::HVHelpViewController::aboutRequested, this, [this] { showAboutBox(); });
    if (_setup.kind == Kind::Updater)
        awakeUpdater();
    else
        awakeUninstaller();
}

// The sequence goes first because it holds references to this object and to the installer, and its
// callbacks touch the widgets. The sheet is a child of the window, so it is deleted before its
// parent; both pointers are QPointers, which read as null if the object has already gone.
AppController::~AppController()
{
    _sequence.reset();
    delete _componentsSheet.data();
    delete _window.data();
}

// Makes the widgets of both kinds in one pass, several of them stacked on the same spot. The awake
// and screen methods must keep only one widget of each stack visible.
void AppController::buildWindow()
{
    _window = new hvui::HVFramelessWindow(QRect(0, 0, kWidth, kHeight));
    _window->setWindowTitle(_setup.kind == Kind::Updater ? QStringLiteral("HV Kestrove Updater") : QStringLiteral("HV Kestrove Uninstaller"));
    setFFramelessWindow(_window);
    _content = new FramelessBackgroundView(_window);
    auto *layout = new QVBoxLayout(_window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_content);
    _window->resize(kWidth, kHeight);
    _content->resize(kWidth, kHeight);
    _windowButtons = new HVWindowButtonsControl(QRect(8, 6, 64, 21), _content);

    _title = plainLabel(_content, QRect(80, 8, kWidth - 160, 22), true);
    _title->setAlignment(Qt::AlignCenter);
    QPalette titlePalette = _title->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::white);
    _title->setPalette(titlePalette);
    _guidance = plainLabel(_content, QRect(40, 64, kWidth - 80, 26), true);
    // Same rectangle as the guidance line: sequenceStarted() swaps the two, and showReadyScreen()
    // and sequenceEnded() swap them back.
    _updating = plainLabel(_content, QRect(40, 64, kWidth - 80, 26), true);
    _notice = plainLabel(_content, QRect(40, 104, kWidth - 80, 170));
    _warning = new QLabel(_content);
    _warning->setPixmap(warningPicture());
    _warning->setGeometry(40, 104, 32, 32);
    _licence = new QTextBrowser(_content);
    _licence->setGeometry(40, 60, kWidth - 80, 290);
    _licence->setOpenLinks(false);
    _progress = new QProgressBar(_content);
    _progress->setGeometry(40, 340, kWidth - 80, 14);
    // A range of 0 to 0 makes Qt draw a busy indicator, since no percentage is reported to this
    // window.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _warmUp = new QProgressBar(_content);
    _warmUp->setGeometry(40, 360, kWidth - 80, 14);
    _warmUp->setRange(0, 0);
    _warmUp->setTextVisible(false);
    _removeState = new QCheckBox(_content);
    _removeState->setGeometry(40, 290, kWidth - 80, 24);
    _removeState->setText(text("UNINSTALL_CHECKBOX_REMOVECATALOGUE"));
    _footer = plainLabel(_content, QRect(40, kHeight - 30, kWidth - 80, 18));
    _footer->setAlignment(Qt::AlignCenter);
    QFont small = _footer->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    _footer->setFont(small);

    // The action is the name of one of this class's slots, held as bytes. The compiler does not
    // check it, so a renamed slot needs its string changed here as well.
    const auto button = [this](const char *action, int scheme) {
        auto *b = new hvui::GradButton(_content);
        auto cell = std::make_unique<hvui::GradientButtonCell>(QString());
        b->setCell(std::move(cell));
        b->setFScheme(scheme);
        b->cell()->setTarget(this);
        b->cell()->setAction(QByteArray(action));
        return b;
    };
    // The buttons' row at the bottom of the inner panel, the main button beside the customize one.
    _info = button("doInfo", 4);
    _info->move(24, kHeight - 86);
    _customize = button("doQuit", 25);
    _customize->move(kWidth - 24 - 124, kHeight - 82);
    _main = button(_setup.kind == Kind::Updater ? "doUpdateButton" : "doRemove", 25);
    // With a width of 600 the main button starts at x = 600 - 24 - 124 - 134 = 318 and the
    // customize button at 452, both at y = 392. Continue and accept reuse the main button's place,
    // and exit reuses the customize button's.
    _main->move(kWidth - 24 - 124 - 134, kHeight - 82);
    _continue = button("doContinueToUpdate", 25);
    _continue->move(_main->pos());
    _accept = button("doAccept", 25);
    _accept->move(_main->pos());
    _exit = button("doQuit", 25);
    _exit->move(_customize->pos());
    for (hvui::GradButton *b : {_info, _customize, _main, _continue, _accept, _exit}) {
        prepareButton(b);
        b->setFRolloverFlag(true);
    }
    for (hvui::GradButton *b : {_customize, _main, _continue, _accept, _exit})
        b->setFShadowFlag(true);
    _info->setFScheme(4);
    // The slot a click calls gets no mouse event, so the filter records the held keys for
    // doInfo().
    _info->installEventFilter(this);
    _footer->setText(text("ABOUT_LABEL_COPYRIGHT"));
    _footer->setCursor(Qt::PointingHandCursor);
    _footer->installEventFilter(this);
    _about = std::make_unique<AboutViewController>();
}

// Keeps the translated tag here for helpFlowTag() and hands it to the shared help window, from
// which doInfo() reads it back. Without a help window only the local copy changes.
void AppController::setFlowTag(const char *key)
{
    _flowTag = text(key);
    if (hvui::HVHelpViewController *help = sharedHelpViewController())
        help->setFlowTag(_flowTag);
}

void AppController::awakeUpdater()
{
    _guidance->setText(text("UPDATE_LABEL_SOFTWAREWELCOME"));
    _nothingToRemove = false;
    _main->setText(text("UPDATE_BUTTON_KESTROVE"));
    _exit->setText(text("GENERIC_BUTTON_EXIT"));
    _continue->setText(text("UPDATE_BUTTON_CONTINUETOUPDATE"));
    _accept->setText(text("INSTALL_BUTTON_ACCEPT"));
    _customize->setText(text("GENERIC_BUTTON_EXIT"));
    _title->setText(text("UPDATE_LABEL_KESTROVE"));
    _updating->setText(text("UPDATE_LABEL_UPDATINGKESTROVESOFTWARE"));
    // The guidance and notice labels are left out of this list, because every first screen of the
    // updater uses them.
    for (QWidget *w : std::initializer_list<QWidget *>{_progress, _warmUp, _customize, _continue, _exit, _main, _updating, _accept,
                                                       _removeState, _warning})
        w->hide();
    // Must be read before showFirstScreen(), which picks its case from updateDue() and may print
    // the installed version.
    _versions = KestroveVersions::read(installedInfoPlist(), _setup.carriedVersion, _setup.shortVersion);
    const QUrl licence = EULAURL();
    // Only a local file is loaded. It is loaded now, while the view is hidden, so that doEula()
    // merely has to show it.
    if (licence.isLocalFile())
        setMainFrameURL(licence.toLocalFile(), _licence);
    _licence->hide();
    showFirstScreen();
}

// Three outcomes: an update is due and components are present (overview with continue), due but
// nothing is present (not installed), or not due (not required, whatever is present). The last two
// leave only an exit.
void AppController::showFirstScreen()
{
    const bool anything = !AppSequence::installedHVComponents(AppSequence::Kind::Update).isEmpty()
        || !AppSequence::installedTolvaneComponents(AppSequence::Kind::Update).isEmpty();
    if (_versions.updateDue() && anything) {
        _screen = Screen::Overview;
        _notice->setText(text("UPDATE_LABEL_SOFTWAREOVERVIEW"));
        _continue->show();
        _customize->show();
        setFlowTag("UPDATE_SOFTWARE_INFO_URL_UPDS1");
        return;
    }
    if (_versions.updateDue()) {
        _screen = Screen::NotInstalled;
        _notice->setText(text("UPDATE_LABEL_SOFTWARENOTINSTALLEDDESCRIPTION"));
        _guidance->setText(text("UPDATE_LABEL_SOFTWARENOTINSTALLED"));
        setFlowTag("UPDATE_SOFTWARE_INFO_URL_UPDSE1");
    } else {
        _screen = Screen::NotRequired;
        _notice->setText(filled(text("UPDATE_LABEL_SOFTWAREUPDATENOTREQUIREDDESCRIPTION"), {_versions.installed}));
        _guidance->setText(text("UPDATE_LABEL_SOFTWAREUPDATENOTREQUIRED"));
        setFlowTag("UPDATE_SOFTWARE_INFO_URL_UPDSE2");
    }
    _nothingToRemove = true;
    // Makes room for the 32-pixel warning picture: x goes from 40 to 80 and the width from 520 to
    // 480, so the right edge stays at 560. The shift adds to the current position, so running this
    // branch twice would move the text twice.
    _notice->move(_notice->x() + 40, _notice->y());
    _notice->resize(_notice->width() - 40, _notice->height());
    _warning->show();
    _main->setText(text("GENERIC_BUTTON_EXIT"));
    _exit->show();
}

// Reached from the overview, from the accepted licence and after a cancelled authorisation, so it
// sets the visibility of everything those screens may have changed. Pass false when a sequence is
// about to start, which keeps the main and customize buttons from being pressed in between.
void AppController::showReadyScreen(bool buttonsEnabled)
{
    _screen = Screen::Ready;
    // Fills in the order heading, short version, installed, carried: with 3, 100 and 120 the last
    // line reads "3 100  -->  120".
    _notice->setText(filled(QStringLiteral("%@\n\n%@ %@  -->  %@"),
                            {text("UPDATE_LABEL_UPDATEHVSOFTWARE"), _versions.shortVersion, _versions.installed, _versions.carried}));
    _guidance->setText(text("UPDATE_LABEL_KESTROVESOFTWARE"));
    _guidance->show();
    _notice->show();
    _updating->hide();
    _accept->hide();
    _continue->hide();
    for (hvui::GradButton *b : {_main, _customize}) {
        b->setFDisabledFlag(!buttonsEnabled);
        if (buttonsEnabled)
            b->enableState(0x20);
        b->show();
        b->update();
    }
    _licence->hide();
    _progress->hide();
}

void AppController::doContinueToUpdate(QObject *)
{
    showReadyScreen(true);
    setFlowTag("UPDATE_SOFTWARE_INFO_URL_UPDS2");
}

void AppController::doEula(QObject *)
{
    _screen = Screen::Licence;
    _guidance->hide();
    _notice->hide();
    _continue->hide();
    _main->hide();
    _accept->show();
    // The customize button carries the exit text, so the user can leave the licence without
    // accepting it.
    _customize->show();
    _licence->show();
    setFlowTag("UPDATE_SOFTWARE_INFO_URL_UPDS3");
}

void AppController::doAccept(QObject *)
{
    showReadyScreen(false);
    // Set after showReadyScreen(), which sets Ready itself. In Ready the update button would lead
    // back to the licence.
    _screen = Screen::Accepted;
    setFlowTag("UPDATE_SOFTWARE_INFO_URL_UPDS4");
    doUpdate(this);
}

void AppController::doUpdateButton(QObject *sender)
{
    // The ready screen is the one state in which a press must show the licence first. With nothing
    // left to do, doUpdate() turns the press into a quit.
    if (_nothingToRemove || _screen != Screen::Ready) {
        doUpdate(sender);
        return;
    }
    doEula(sender);
}

void AppController::doUpdate(QObject *)
{
    if (_nothingToRemove) {
        quit();
        return;
    }
    // Needed before the reset below, which would otherwise destroy a sequence whose worker is
    // still busy.
    if (sequenceRunning())
        return;
    // Destroys the finished sequence before its successor is built; assignment alone would have
    // both alive for a moment, sharing the same installer.
    _sequence.reset();
    AppSequence::Options options;
    options.kind = AppSequence::Kind::Update;
    options.keepState = _versions.keepsCatalogue();
    options.daemonStopWait = _setup.daemonStopWait;
    options.warmUpWait = _setup.warmUpWait;
    // Cleared before start(), so that a cancel recorded during an earlier attempt does not stop
    // this one. The flag is atomic because installCancelled() may be asked from the worker.
    _cancelled = false;
    _sequence = std::make_unique<AppSequence>(*_installer, this, *this, options);
    _sequence->start();
}

void AppController::awakeUninstaller()
{
    _guidance->setText(QString());
    _main->setText(text("UNINSTALL_BUTTON_UNINSTALL"));
    _customize->setText(text("GENERIC_BUTTON_EXIT"));
    _title->setText(text("UNINSTALL_LABEL_UNINSTALLATION"));
    _notice->setText(text("UNINSTALL_LABEL_WOULDYOULIKETOUNINSTALL"));
    for (QWidget *w : std::initializer_list<QWidget *>{_progress, _warmUp, _continue, _exit, _accept, _updating, _warning, _licence})
        w->hide();
    _nothingToRemove = false;
    _removeState->setChecked(false);
    _screen = Screen::Question;
    // Both lists must be empty to count as nothing installed. What an earlier removal kept is
    // asked about separately and splits that case in two.
    const bool nothingInstalled = AppSequence::installedHVComponents(AppSequence::Kind::Removal).isEmpty()
        && AppSequence::installedTolvaneComponents(AppSequence::Kind::Removal).isEmpty();
    if (nothingInstalled && AppSequence::keptStateLeft()) {
        // Only what an earlier removal kept: removed on purpose only, with the box ticked.
        _screen = Screen::KeptStateOnly;
        _notice->setText(text("UNINSTALL_LABEL_ONLYCATALOGUELEFT"));
        _main->setFDisabledFlag(true);
    } else if (nothingInstalled) {
        _screen = Screen::NothingInstalled;
        _main->setText(text("GENERIC_BUTTON_EXIT"));
        _customize->hide();
        _removeState->hide();
        _notice->setText(text("UNINSTALL_LABEL_HVKESTROVENOTINSTALLEDL"));
        // Turns the main button, now labelled as exit, into a quit in doRemove().
        _nothingToRemove = true;
    } else {
        _main->setFDisabledFlag(false);
    }
    // Remembered because sequenceStarted() overwrites _screen, and a cancelled authorisation has
    // to return to this exact screen.
    _question = _screen;
    connect(_removeState, &QCheckBox::toggled, this, [this](bool ticked) {
        // On the ordinary question screen the box only chooses whether the state is kept; the main
        // button stays enabled either way.
        if (_screen != Screen::KeptStateOnly)
            return;
        _main->setFDisabledFlag(!ticked);
        _main->update();
    });
    setFlowTag("UNINSTALL_INFO_URL_UNST1");
}

void AppController::doRemove(QObject *)
{
    if (_nothingToRemove) {
        quit();
        return;
    }
    // With only kept state left, the box must be ticked, since a removal that keeps the state
    // would have nothing to do. This repeats the rule of the disabled button in case the slot is
    // called directly.
    if (sequenceRunning() || (_screen == Screen::KeptStateOnly && !_removeState->isChecked()))
        return;
    _sequence.reset();
    AppSequence::Options options;
    options.kind = AppSequence::Kind::Removal;
    // Unticked, the default, means keep. The box is read once here, and sequenceStarted() then
    // locks it, so the display cannot drift from the running options.
    options.keepState = !_removeState->isChecked();
    _cancelled = false;
    _sequence = std::make_unique<AppSequence>(*_installer, this, *this, options);
    _sequence->start();
}

void AppController::sequenceStarted()
{
    if (_setup.kind == Kind::Updater) {
        _screen = Screen::Updating;
        _guidance->hide();
        _updating->show();
    } else {
        _screen = Screen::Removing;
        _removeState->setEnabled(false);
    }
    for (hvui::GradButton *b : {_main, _customize}) {
        b->setFDisabledFlag(true);
        b->update();
    }
    _progress->show();
}

void AppController::sequenceOpenDriveStatusItem(const QString &bundleIdentifier)
{
    // A failed launch is only logged; the sequence is not told and carries on.
    if (!platform::ui::Workspace::launchAppWithBundleIdentifier(bundleIdentifier))
        KLOG_ERROR(QStringLiteral("AppController: %1 could not be opened").arg(bundleIdentifier));
}

void AppController::sequenceWarmUp(bool running)
{
    _warmUp->setVisible(running);
}

// Handles three endings in this order: the tool is missing (message, then quit), authorisation was
// cancelled (back to the earlier screen, ready for another try), or the sequence ran to its end,
// with success or without. Only the last sets _nothingToRemove, so after a cancel the main button
// can start again.
void AppController::sequenceEnded(const SequenceEnd &end)
{
    if (end.toolMissing) {
        _progress->hide();
        showSheet(filled(QStringLiteral("%@ %@"), {text("RESOURCE NOT FOUND"), InstallManifest::toolName()}), text("CANT REMOVE"), true);
        return;
    }
    if (end.authorisationCancelled) {
        // Nothing was changed: the window as it was before the button was pressed.
        _progress->hide();
        if (_setup.kind == Kind::Updater) {
            // The screen is Ready again, so the next press of the main button shows the licence
            // once more.
            showReadyScreen(true);
            setFlowTag("UPDATE_SOFTWARE_INFO_URL_UPDS2");
        } else {
            _screen = _question;
            _removeState->setEnabled(true);
            for (hvui::GradButton *b : {_main, _customize}) {
                // Only the main button can stay disabled, and only when kept state is all there is
                // and the box is unticked. After a cancelled removal of kept state the box is
                // still ticked, so both buttons come back.
                b->setFDisabledFlag(b == _main && _screen == Screen::KeptStateOnly && !_removeState->isChecked());
                b->update();
            }
        }
        return;
    }
    // Set after a failure too: from here on, the main button's slots quit instead of starting
    // another sequence.
    _nothingToRemove = true;
    _progress->hide();
    _warmUp->hide();
    if (_setup.kind == Kind::Updater) {
        _screen = Screen::Updated;
        setFlowTag("UPDATE_SOFTWARE_INFO_URL_UPDS5");
        _guidance->setText(QString());
        // On success the version fills the notice without its first character, so "v120" would
        // show as "120". On failure the notice is shown unfilled.
        _notice->setText(end.succeeded ? filled(text(qPrintable(end.noticeKey)), {_versions.carried.mid(1)}) : text(qPrintable(end.noticeKey)));
        _exit->show();
        _main->hide();
        _customize->hide();
        _guidance->show();
        _updating->hide();
    } else {
        _screen = Screen::Removed;
        // Read by applicationWillTerminate(), where it alone is enough for the uninstaller's own
        // copy to be removed.
        _removalRan = true;
        setFlowTag("UNINSTALL_INFO_URL_UNST2");
        _notice->setText(text(qPrintable(end.noticeKey)));
        _main->setText(text("GENERIC_BUTTON_EXIT"));
        _main->setFDisabledFlag(false);
        _main->update();
        _customize->hide();
        _removeState->hide();
    }
    if (!supportedOSVersion())
        showSheet(text("UNINSTALL_LABEL_RECOMMENDRESTART"), text("UNINSTALL_LABEL_RESTARTREQUIRED"), false);
}

// Takes finished text, unlike showFatalAlert(), which takes keys. open() returns at once, so the
// box lives on the heap and deletes itself when closed, and the quit has to hang on its finished
// signal.
void AppController::showSheet(const QString &message, const QString &informative, bool quitAfter)
{
    auto *box = new QMessageBox(QMessageBox::Critical, QString(), message, QMessageBox::NoButton, _window);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(informative);
    box->addButton(quitAfter ? text("GENERIC_BUTTON_OK") : text("GENERIC_BUTTON_OK"), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (quitAfter)
        connect(box, &QMessageBox::finished, this, [this] { quit(); });
    box->open();
}

void AppController::showFatalAlert(const QString &message, const QString &informativeText)
{
    // From the worker: shown on the main thread, then the program ends.
    QMetaObject::invokeMethod(this, [this, message, informativeText] {
        // The strings were captured by value, as the caller has moved on by the time this runs.
        // They are keys, looked up here, and should be plain ASCII because text() reads the bytes
        // as Latin-1.
        QMessageBox box(QMessageBox::Critical, QString(), text(qPrintable(message)), QMessageBox::NoButton, _window);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(text(qPrintable(informativeText)));
        box.addButton(text("QUIT"), QMessageBox::AcceptRole);
        box.exec();
        quit();
    }, Qt::QueuedConnection);
}

void AppController::doInfo(QObject *)
{
    // Uses the keys recorded by eventFilter() at the last mouse press or release on the info
    // button.
    if (_infoModifiers & Qt::AltModifier) {
        revealInstalledComponents(true);
        return;
    }
    hvui::HVHelpViewController *help = sharedHelpViewController();
    if (!help)
        return;
    help->setContent(help->flowTag());
    help->showWindow();
}

bool AppController::eventFilter(QObject *watched, QEvent *event)
{
    // Works like a button click: the release must be of the left button and still inside the
    // label, so dragging off the line before letting go opens nothing.
    if (watched == _footer && event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton
        && _footer->rect().contains(static_cast<QMouseEvent *>(event)->position().toPoint())) {
        openAboutWindow();
        return true;
    }
    // Only watches: the event is passed on below, so the button still reacts to it.
    if (watched == _info && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease))
        _infoModifiers = static_cast<QMouseEvent *>(event)->modifiers();
    return BaseWindowController::eventFilter(watched, event);
}

void AppController::showAboutBox(QObject *)
{
    hvui::HVFramelessDialogController::runAboutBox();
}

void AppController::openAboutWindow()
{
    _about->showWindow();
}

void AppController::doQuit(QObject *)
{
    quit();
}

void AppController::quit()
{
    // A request to quit is ignored while the worker runs, whichever button or dialog it came from.
    if (sequenceRunning())
        return;
    _setup.quit();
}

void AppController::revealInstalledComponents(bool optionHeld)
{
    if (!optionHeld)
        return;
    const AppSequence::Kind kind = _setup.kind == Kind::Updater ? AppSequence::Kind::Update : AppSequence::Kind::Removal;
    QStringList rows = InstallManifest::makerRemovalPaths() + AppSequence::userItems();
    // Marks where the engine's rows begin. With 5 maker paths and 2 user items it is 7, so rows 0
    // to 6 get the first tooltip and row 7 onwards the second.
    const qsizetype makerRows = rows.size();
    rows += InstallManifest::engineRemovalPaths();
    // The sheet is built once and reused, while the rows below are refilled at each opening to
    // show the present state of the disk.
    if (!_componentsSheet) {
        _componentsSheet = new QDialog(_window);
        _componentsSheet->setWindowModality(Qt::WindowModal);
        auto *layout = new QVBoxLayout(_componentsSheet);
        _componentsTable = new QTableWidget(_componentsSheet);
        _componentsTable->setColumnCount(2);
        _componentsTable->setHorizontalHeaderLabels({QStringLiteral("Component"), QStringLiteral("Installed")});
        _componentsTable->setShowGrid(false);
        _componentsTable->verticalHeader()->hide();
        _componentsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
        layout->addWidget(_componentsTable);
        auto *okButton = new QPushButton(text("GENERIC_BUTTON_OK"), _componentsSheet);
        connect(okButton, &QPushButton::clicked, this, [this] { ok(); });
        layout->addWidget(okButton, 0, Qt::AlignRight);
        _componentsSheet->resize(560, 380);
    }
    const QStringList present = AppSequence::installedHVComponents(kind) + AppSequence::installedTolvaneComponents(kind);
    _componentsTable->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        auto *path = new QTableWidgetItem(rows.at(i));
        path->setBackground(QColor::fromRgbF(0.469, 0.477, 0.603, 1));
        path->setForeground(Qt::white);
        path->setToolTip(i < makerRows ? QStringLiteral("HVKestrove") : QStringLiteral("TolvaneLibrary"));
        // The table takes ownership of the item and deletes the one it replaces, so refilling does
        // not pile up old items.
        _componentsTable->setItem(i, 0, path);
        auto *installed = new QTableWidgetItem;
        // Enabled but not user-checkable, so the tick shows a state and cannot be changed by a
        // click.
        installed->setFlags(Qt::ItemIsEnabled);
        struct stat st {};
        // lstat() does not follow links, so a link whose target is gone still counts as installed.
        const bool exists = ::lstat(QFile::encodeName(rows.at(i)).constData(), &st) == 0;
        installed->setCheckState(exists || present.contains(rows.at(i)) ? Qt::Checked : Qt::Unchecked);
        _componentsTable->setItem(i, 1, installed);
    }
    _componentsTable->resizeColumnToContents(0);
    _componentsTable->horizontalHeader()->setStretchLastSection(true);
    _componentsSheet->open();
}

void AppController::ok(QObject *)
{
    if (_componentsSheet)
        _componentsSheet->accept();
}

void AppController::showWindow()
{
    hvui::centreOnPrimaryScreen(_window);
    _window->show();
    _window->raise();
    _window->activateWindow();
}

// The order is essential: wait for the worker, let the installer delete the uninstaller's own
// files, and only then remove the staging folder that holds the tool.
void AppController::applicationWillTerminate()
{
    if (_sequence)
        _sequence->wait();
    if (_setup.kind == Kind::Uninstaller) {
        // Its own installed copy, with the tool still staged: only after a removal ran, or when
        // nothing else of the suite is left.
        // A kept catalogue or keychain counts: the uninstaller stays to remove them later.
        const bool nothingElse = AppSequence::installedHVComponents(AppSequence::Kind::Removal).isEmpty()
            && AppSequence::installedTolvaneComponents(AppSequence::Kind::Removal).isEmpty() && !AppSequence::keptStateLeft();
        // A removal in this session suffices, whatever it kept. Otherwise, if the program is
        // opened and closed with only a kept catalogue left, nothingElse is false and the
        // uninstaller stays.
        if (_removalRan || nothingElse) {
            for (const QString &own : AppSequence::ownUninstallerRows()) {
                struct stat st {};
                if (::lstat(QFile::encodeName(own).constData(), &st) != 0)
                    continue;
                // The task takes its path from the installer's state rather than as an argument,
                // so the path must be set before each launch.
                _installer->setFComponentToDelete(own);
                _installer->launchTask(InstallerController::DeleteComponent);
            }
        }
    }
    if (!_staging.isEmpty())
        removeFolderAsUser(_staging);
    if (const QString updaterStaging = _installer->fDestinationDirPath(); !updaterStaging.isEmpty())
        removeFolderAsUser(updaterStaging);
}

} // namespace installer
