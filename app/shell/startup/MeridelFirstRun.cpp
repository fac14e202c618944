// The first-run window "OnBoard": its form, its set-up, its states and flow tags, the paths it
// offers and the welcome animation's requests and calls.

#include "app/shell/startup/MeridelController.h"

#include "app/drives/inventory/BatteryCount.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLFileTally.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/views/windows/OB00View.h"
#include "platform/core/Logger.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/HVHelpViewController.h"
#include "uikit/HVStaticMethods.h"
#include "uikit/HVStringCategory.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>

namespace hvapp {

namespace {

using platform::ui::CGRect;
using platform::ui::MainBundle;
using platform::ui::YUpGeometry;

// Looks the key up on each call and returns a new string, so callers can edit the result;
// awakeFromNib cuts a placeholder out of one.
QString firstRunText(const QString &key) { return MainBundle::localizedString(key); }

// Shared by every controller in the process. doStateChange calls it anew each time state 1 or 3 is
// shown, so a replaced source takes effect at the next such page. It must not be null, which
// setProductIndexSource ensures.
unsigned (*g_productIndexSource)() = &Util::targetDeviceProductIndex;

// The window's content size; the strip lies at y (height - 222), 140 high, over the whole width.
constexpr int kContentWidth = 720;
// With 560 the strip's lower edge is at 560 - 222 = 338 and its upper edge at 478. The licence and
// progress panels end at 16 + 300 = 316, so they fit beneath it. Changing the height moves the
// strip but not the fixed frames in buildOnBoard.
constexpr int kContentHeight = 560;

// The window: the first-run window's frame, closing it quits (the last window).
class OnBoardWindow final : public QWidget {
public:
    explicit OnBoardWindow(MeridelController &owner) : _owner(owner)
    {
        setWindowTitle(QStringLiteral("HV Kestrove"));
        setFixedSize(kContentWidth, kContentHeight);
    }

protected:
    void changeEvent(QEvent *event) override
    {
        // The background differs between key and non-key state.
        if (event->type() == QEvent::ActivationChange && _owner.contentView())
            _owner.contentView()->update();
        QWidget::changeEvent(event);
    }

private:
    // Held by reference, so the controller must outlive the window, whose activation changes call
    // back into it.
    MeridelController &_owner;
};

// The size is applied in pixels. Wrapped labels start at the top of their frame and single-line
// ones are centred in its height. Plain text format keeps Qt from reading markup in a localized
// string.
QLabel *label(QWidget *parent, const CGRect &frame, int pointSize, bool wrap)
{
    auto *field = new QLabel(parent);
    field->setTextFormat(Qt::PlainText);
    field->setWordWrap(wrap);
    field->setAlignment(wrap ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft | Qt::AlignVCenter);
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(pointSize);
    field->setFont(font);
    YUpGeometry::setFrame(field, frame);
    return field;
}

// Only places the button; its title, scheme, target and action come later from the prepare step in
// awakeFromNib.
hvui::GradButton *gradButton(QWidget *parent, const CGRect &frame)
{
    auto *button = new hvui::GradButton(parent);
    YUpGeometry::setFrame(button, frame);
    return button;
}

// Creates the widgets and registers each under the name that awakeFromNib and doStateChange look
// up. A renamed outlet must change in those places too, because a wrong name shows up only at run
// time. Frames count y upwards from the bottom edge.
void buildOnBoard(MeridelController &owner)
{
    auto *window = new OnBoardWindow(owner);
    auto *content = new OB00View(window);
    content->setGeometry(0, 0, kContentWidth, kContentHeight);
    owner.addOutlet(QStringLiteral("contentView"), content);
    owner.addOutlet(QStringLiteral("window"), window);

    owner.addOutlet(QStringLiteral("_welcomeText"), label(content, {24, 522, 620, 32}, 21, false));
    owner.addOutlet(QStringLiteral("_infoBtn"), gradButton(content, {676, 520, 36, 36}));
    owner.addOutlet(QStringLiteral("_infoFieldText"), label(content, {40, 120, 640, 180}, 12, true));
    owner.addOutlet(QStringLiteral("_guidanceText"), label(content, {24, 18, 380, 22}, 14, false));
    // Covers y 56 to 496 and so overlaps the strip at 338 to 478. That is why state 0 hides the
    // strip and choosePath hides the animation before another page appears.
    owner.addOutlet(QStringLiteral("_flashView"), new WelcomeAnimationView(content));
    YUpGeometry::setFrame(owner.outlet(QStringLiteral("_flashView")), CGRect{24, 56, 672, 440});
    for (const char *name : {"_backupFilesBtn", "_setupDriveBtn"}) {
        // The second character tells the two names apart: 'b' puts the backup button at x 180, 's'
        // puts the set-up button at x 380. With a width of 160 that leaves a gap of 40.
        hvui::GradButton *choice = gradButton(content, {name[1] == 'b' ? 180.0 : 380.0, 140, 160, 29});
        choice->hide();
        owner.addOutlet(QString::fromLatin1(name), choice);
    }
    owner.addOutlet(QStringLiteral("_backToWelcomeBtn"), gradButton(content, {24, 16, 180, 29}));
    owner.addOutlet(QStringLiteral("_installBtn"), gradButton(content, {516, 16, 180, 29}));
    auto *skip = new QPushButton(content);
    YUpGeometry::setFrame(skip, CGRect{416, 20, 280, 22});
    owner.addOutlet(QStringLiteral("_skipAndInstallBtn"), skip);

    // The licence panel.
    auto *eula = new QWidget(window);
    YUpGeometry::setFrame(eula, CGRect{24, 16, 672, 300});
    owner.addOutlet(QStringLiteral("_eulaView"), eula);
    auto *browser = new QTextBrowser(eula);
    YUpGeometry::setFrame(browser, CGRect{0, 44, 672, 256});
    owner.addOutlet(QStringLiteral("_eulaWebView"), browser);
    owner.addOutlet(QStringLiteral("_eulaViewBackToStartBtn"), gradButton(eula, {0, 0, 180, 29}));
    owner.addOutlet(QStringLiteral("_eulaViewAcceptBtn"), gradButton(eula, {492, 0, 180, 29}));

    // The progress panel.
    auto *panel = new QWidget(window);
    YUpGeometry::setFrame(panel, CGRect{24, 16, 672, 300});
    owner.addOutlet(QStringLiteral("_buttonView"), panel);
    auto *bar = new QProgressBar(panel);
    bar->setTextVisible(false);
    YUpGeometry::setFrame(bar, CGRect{40, 170, 592, 20});
    owner.addOutlet(QStringLiteral("_btnViewProgBar"), bar);
    owner.addOutlet(QStringLiteral("_btnViewProgText"), label(panel, {40, 140, 592, 22}, 12, false));
    owner.addOutlet(QStringLiteral("_btnViewInstallCompleteText"), label(panel, {40, 170, 592, 30}, 14, false));
    owner.addOutlet(QStringLiteral("_btnViewCancelInstallBtn"), gradButton(panel, {0, 0, 180, 29}));
    owner.addOutlet(QStringLiteral("_btnViewExitBtn"), gradButton(panel, {0, 40, 180, 29}));
    owner.addOutlet(QStringLiteral("_btnViewContToBackupBtn"), gradButton(panel, {492, 0, 180, 29}));
    // These three share one frame, so at most one may be visible at a time. awakeFromNib moves
    // them onto the continue-to-backup button's frame, which extends the rule to that button.
    for (const char *name : {"_btnViewContToHomeBtn", "_btnViewContSetupBtn", "_btnViewBackToStartBtn"})
        owner.addOutlet(QString::fromLatin1(name), gradButton(panel, {492, 40, 180, 29}));
}

} // namespace

// Passing null restores the default source, so the pointer can be called without a check.
void MeridelController::setProductIndexSource(unsigned (*source)()) { g_productIndexSource = source ? source : &Util::targetDeviceProductIndex; }

void MeridelController::registerOnBoard()
{
    // The initialiser of a function-local static runs once, so repeated calls register the
    // interface a single time. The builder does nothing for an owner that is not a
    // MeridelController.
    static const bool registered = [] {
        platform::ui::InterfaceRegistry::instance().registerInterface(QStringLiteral("OnBoard"), [](QObject *owner) {
            if (auto *controller = qobject_cast<MeridelController *>(owner))
                buildOnBoard(*controller);
        });
        return true;
    }();
    (void)registered;
}

// Besides filling the name table, this caches the three widgets used most often. The casts leave
// _contentView or _flashView null if the widget has another type, and their users test for that.
void MeridelController::addOutlet(const QString &name, QWidget *widget)
{
    widget->setObjectName(name);
    _outlets.insert(name, widget);
    if (name == QStringLiteral("window"))
        _window = widget;
    else if (name == QStringLiteral("contentView"))
        _contentView = qobject_cast<OB00View *>(widget);
    else if (name == QStringLiteral("_flashView"))
        _flashView = qobject_cast<WelcomeAnimationView *>(widget);
}

// Gives null for a name that was never added.
QWidget *MeridelController::outlet(const QString &name) const { return _outlets.value(name); }

// Stores the localized page address in the help controller without opening it. doInfo later shows
// whatever was stored last, so the help follows the current state.
void MeridelController::setHelpFlowTag(const QString &key)
{
    if (hvui::HVHelpViewController *help = Util::helpViewController())
        help->setFlowTag(firstRunText(key));
}

void MeridelController::showStrip(bool shown)
{
    if (EcoSystemView *strip = EcoSystemController::ecoSystemView())
        strip->setVisible(shown);
}

// Sets the three flags first and then asks for a single repaint. Does nothing before the content
// view exists.
void MeridelController::setLines(bool top, bool bottom, bool strip)
{
    if (!_contentView)
        return;
    _contentView->setDrawTopLine(top);
    _contentView->setDrawBottomLine(bottom);
    _contentView->setDrawEcoLine(strip);
    _contentView->update();
}

// Must run after buildOnBoard has filled the outlets, since several are used here without a null
// test. Buttons get their titles and actions first, then the strip and the animation are attached,
// and the first state is shown last.
void MeridelController::awakeFromNib()
{
    setHelpFlowTag(QStringLiteral("WELCOME_INFO_URL_WELC1A"));
    QFont heading(QStringLiteral("Helvetica"));
    heading.setPixelSize(21);
    outlet<QLabel>(QStringLiteral("_welcomeText"))->setFont(heading);
    const QString grey = QStringLiteral("color: %1;").arg(hvui::HVStaticMethods::gray70Color().name());
    outlet(QStringLiteral("_infoFieldText"))->setStyleSheet(grey);
    outlet(QStringLiteral("_guidanceText"))->setStyleSheet(grey);

    // Common set-up for the form's buttons, with this controller as target; the caller adds the
    // action. A null key, used for the info button, skips both the push-button scheme and the
    // title.
    const auto prepare = [this](const char *name, const char *key, bool shadow) {
        auto *button = outlet<hvui::GradButton>(QString::fromLatin1(name));
        hvui::HVStaticMethods::prepareButton(button);
        // The kit's 29-point push button, at the form's width.
        if (key) {
            // The frame is read before the scheme is set and written back after it, so the form's
            // geometry holds whatever the scheme does to the size.
            const QRect frame = button->geometry();
            button->setFScheme(25);
            button->setGeometry(frame);
        }
        if (key)
            button->setText(firstRunText(QString::fromLatin1(key)));
        button->setFRolloverFlag(true);
        button->setFShadowFlag(shadow);
        button->cell()->setTarget(this);
        return button;
    };
    hvui::GradButton *info = prepare("_infoBtn", nullptr, false);
    info->setFScheme(4);
    info->cell()->setAction("doInfo");
    prepare("_backToWelcomeBtn", "GENERIC_BUTTON_BACKTOWELCOME", true)->cell()->setAction("doBackToWelcome");
    prepare("_installBtn", "INSTALL_BUTTON_INSTALL", true)->cell()->setAction("doInstall");
    prepare("_backupFilesBtn", "WELCOME_BUTTON_BACKUP", true)->cell()->setAction("doBackup");
    prepare("_setupDriveBtn", "WELCOME_BUTTON_SETUPDRIVE", true)->cell()->setAction("doSetup");

    // The skip link: blue, underlined, right-aligned, no border.
    auto *skip = outlet<QPushButton>(QStringLiteral("_skipAndInstallBtn"));
    skip->setText(firstRunText(QStringLiteral("WELCOME_HYPERLINK_SKIPANDINSTALL")));
    skip->setFlat(true);
    skip->setCursor(Qt::PointingHandCursor);
    skip->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; text-decoration: underline; text-align: right; }")
                            .arg(hvui::HVStaticMethods::blueColor().name()));
    skip->hide();
    QObject::connect(skip, &QPushButton::clicked, this, [this] { doSkipAndInstall(nullptr); });

    // The strip over the whole width, 222 below the top.
    EcoSystemView *strip = EcoSystemController::ecoSystemView();
    if (strip && _contentView) {
        // Qt hides a widget when its parent changes, so the strip stays unseen until
        // showStrip(true) is called by one of the later states.
        strip->setParent(_contentView);
        YUpGeometry::setFrame(strip, CGRect{0, double(_contentView->height() - 222), double(_contentView->width()), 140});
    }

    // The animation: without it the window keeps the form's layout.
    if (!_flashView)
        return;
    _flashView->setDelegate(this);
    // "WelcomeAnimation": an animated picture when there is one, else the still one.
    QString movie = QDir(MainBundle::resourcePath()).filePath(QStringLiteral("WelcomeAnimation.gif"));
    // Only the animated file is tested for existence. If the still one is absent too, loadMovie
    // reports the failure.
    if (!QFileInfo::exists(movie))
        movie = QDir(MainBundle::resourcePath()).filePath(QStringLiteral("WelcomeAnimation.png"));
    if (!_flashView->loadMovie(movie)) {
        KLOG_ERROR(QStringLiteral("The welcome animation %1 did not load").arg(movie));
        return;
    }

    EcoSystemController &inventory = BaseWindowController::sharedEcoSystemController();
    inventory.setFDelegateState(21);
    inventory.updateView();
    showStrip(false);

    auto *panel = outlet(QStringLiteral("_buttonView"));
    panel->raise();
    const auto prepareIn = [&](const char *name, const char *key, const char *action) {
        hvui::GradButton *button = prepare(name, key, true);
        button->cell()->setAction(action);
        return button;
    };
    hvui::GradButton *cancel = prepareIn("_btnViewCancelInstallBtn", "INSTALL_BUTTON_CANCELINSTALL", "doCancelInstallFromInstalling");
    // The target and action given here are temporary: both are replaced further down, so that code
    // must stay after this call.
    hvui::GradButton *exit = prepareIn("_btnViewExitBtn", "GENERIC_BUTTON_EXIT", "doClose");
    hvui::GradButton *toBackup = prepareIn("_btnViewContToBackupBtn", "BACKUP_BUTTON_CONTINUETOBACKUP", "goOnToOB01AfterInstall");
    hvui::GradButton *toHome = prepareIn("_btnViewContToHomeBtn", "BACKUP_BUTTON_CONTINUETOHOME", "goOnToFrontParlorAfterInstall");
    hvui::GradButton *toSetup = prepareIn("_btnViewContSetupBtn", "INSTALL_BUTTON_CONTINUESETUP", "goOnToOB03AfterInstall");
    hvui::GradButton *backToStart = prepareIn("_btnViewBackToStartBtn", "GENERIC_BUTTON_BACKTOWELCOME", "doBackToWelcome");
    // The exit button quits the application from the cancelled page.
    exit->cell()->setTarget(qApp);
    exit->cell()->setAction("quit");
    // Cancel and exit now share the left slot, and the four continue or back buttons share the
    // right one. doStateChange has to show no more than one button per slot: cancel in state 5,
    // exit and back in state 6, one continue button in state 7.
    exit->setGeometry(cancel->geometry());
    for (hvui::GradButton *button : {toHome, toSetup, backToStart})
        button->setGeometry(toBackup->geometry());
    // The text contains a placeholder for the remaining time. It is replaced by nothing so that
    // the raw "%@" does not appear before an estimate exists.
    outlet<QLabel>(QStringLiteral("_btnViewProgText"))->setText(firstRunText(QStringLiteral("GENERIC_NOTIFICATION_ESTIMATEDTIME")).replace(QStringLiteral("%@"), QString()));

    outlet(QStringLiteral("_eulaView"))->raise();
    prepareIn("_eulaViewAcceptBtn", "INSTALL_BUTTON_ACCEPT", "doInstallFromLicense");
    prepareIn("_eulaViewBackToStartBtn", "GENERIC_BUTTON_BACKTOWELCOME", "doBackToWelcomeFromLicense");

    if (strip)
        strip->setFDrawGauges(false);
    // Comes last because it shows, hides and fills widgets prepared above, and it also hides the
    // two panels just raised.
    doStateChange(0);
}

// The file name is itself a localized string, so each language can name its own agreement in the
// resource folder.
void MeridelController::loadLicence()
{
    auto *browser = outlet<QTextBrowser>(QStringLiteral("_eulaWebView"));
    if (!browser)
        return;
    const QString path = QDir(MainBundle::resourcePath()).filePath(firstRunText(QStringLiteral("INSTALL_LABEL_USEAGREE")));
    hvui::HVStaticMethods::setMainFrameURL(QUrl::fromLocalFile(path), browser);
}

void MeridelController::showInstallTitle()
{
    auto *install = outlet<hvui::GradButton>(QStringLiteral("_installBtn"));
    install->setText(firstRunText(QStringLiteral("INSTALL_BUTTON_INSTALL")));
    install->update();
}

// Lays out one page: 0 welcome, 1 backup, 3 drive set-up, 4 licence, 5 installing, 6 cancelled, 7
// installed. The page depends on _stateTag and _skipToFrontParlor as well, so callers must set
// those before calling.
void MeridelController::doStateChange(int state)
{
    const auto show = [this](const char *name, bool shown) {
        if (QWidget *widget = outlet(QString::fromLatin1(name)))
            widget->setVisible(shown);
    };
    // Hidden before the switch, so a case needs to show only those it uses. Other widgets keep
    // their visibility from the previous state unless the case names them.
    for (const char *name : {"_buttonView", "_eulaView", "_skipAndInstallBtn", "_btnViewInstallCompleteText"})
        show(name, false);
    // An unknown number stops here and leaves _state unchanged; doStateChange(2), for instance,
    // only hides the widgets above.
    if (state < 0 || state == 2 || state > 7)
        return;
    _state = state;
    auto *heading = outlet<QLabel>(QStringLiteral("_welcomeText"));
    auto *guidance = outlet<QLabel>(QStringLiteral("_guidanceText"));
    QFont font(QStringLiteral("Helvetica"));
    // Each state starts again at 21 pixels, whatever size the heading was given before.
    font.setPixelSize(21);
    heading->setFont(font);
    EcoSystemController &inventory = BaseWindowController::sharedEcoSystemController();
    auto *bar = outlet<QProgressBar>(QStringLiteral("_btnViewProgBar"));
    // Chooses the explanation by product index: 0 has its own text, 1, 5 and 6 share one, and 2,
    // 3, 7 and 9 share another. Any other index, such as 4, leaves the label as it was.
    const auto paragraph = [this] {
        auto *text = outlet<QLabel>(QStringLiteral("_infoFieldText"));
        const unsigned index = g_productIndexSource();
        if (index == 0)
            text->setText(hvui::HVStringCategory::fixLocalizedString(firstRunText(QStringLiteral("INSTALL_LABEL_NOTFORMATTED"))));
        else if (index == 1 || index == 5 || index == 6)
            text->setText(firstRunText(QStringLiteral("INSTALL_LABEL_BACKUPPROCEED_GOOD_MAC")));
        else if (index == 2 || index == 3 || index == 7 || index == 9)
            text->setText(firstRunText(QStringLiteral("INSTALL_LABEL_BACKUPPROCEED_BETTERBEST_MAC")));
    };
    // The skip flag is tested before the tag because the skip path also runs through the set-up
    // tags and ends at 8. Without that order it would get the set-up help page.
    const auto progressTag = [this] {
        if (_skipToFrontParlor)
            setHelpFlowTag(QStringLiteral("INSTALL_INFO_URL_INST3B"));
        else if (_stateTag == 9)
            setHelpFlowTag(QStringLiteral("INSTALL_INFO_URL_INST3A"));
        else if (_stateTag == 8)
            setHelpFlowTag(QStringLiteral("INSTALL_INFO_URL_INST3C"));
    };
    const auto hideAll = [&](std::initializer_list<const char *> names) {
        for (const char *name : names)
            show(name, false);
    };

    switch (state) {
    case 0: {
        setHelpFlowTag(QStringLiteral("WELCOME_INFO_URL_WELC1A"));
        heading->setText(firstRunText(QStringLiteral("WELCOME_LABEL_WELCOMEHV")));
        hvui::HVStaticMethods::setFontSizeForTextField(heading, 21);
        guidance->setText(firstRunText(QStringLiteral("WELCOME_NOTIFICATION_CHOOSETASK")));
        _installCancelled = false;
        const std::shared_ptr<TLFileTally> tally = BWCCat_Tolvane::sharedFileTally();
        // The link is withheld while a file tally is scanning. A missing tally counts as not
        // scanning, so the link is shown.
        show("_skipAndInstallBtn", !(tally && tally->isScanning()));
        showStrip(false);
        hideAll({"_infoFieldText", "_backToWelcomeBtn", "_installBtn"});
        setLines(true, false, false);
        break;
    }
    case 1:
    case 3:
        if (state == 1)
            setHelpFlowTag(QStringLiteral("INSTALL_INFO_URL_INST1A"));
        else
            setHelpFlowTag(_skipToFrontParlor ? QStringLiteral("INSTALL_INFO_URL_INST1B") : QStringLiteral("INSTALL_INFO_URL_INST1C"));
        paragraph();
        heading->setText(firstRunText(_skipToFrontParlor ? QStringLiteral("GENERIC_LABEL_INSTALL")
                                                      : state == 1 ? QStringLiteral("GENERIC_LABEL_BACKUP")
                                                                   : QStringLiteral("GENERIC_LABEL_DRIVESETTINGS")));
        guidance->setText(QString());
        showInstallTitle();
        showStrip(true);
        for (const char *name : {"_infoFieldText", "_backToWelcomeBtn", "_installBtn"})
            show(name, true);
        hideAll({"_backupFilesBtn", "_setupDriveBtn"});
        setLines(true, true, true);
        break;
    case 4:
        // Tags 1 and 6 mean the licence was reached by the backup path, 4 and 7 by the set-up
        // path. Each keeps the help page of its path.
        if (_skipToFrontParlor)
            setHelpFlowTag(QStringLiteral("INSTALL_INFO_URL_INST2B"));
        else if (_stateTag == 1 || _stateTag == 6)
            setHelpFlowTag(QStringLiteral("INSTALL_INFO_URL_INST1A"));
        else if (_stateTag == 4 || _stateTag == 7)
            setHelpFlowTag(QStringLiteral("INSTALL_INFO_URL_INST1C"));
        guidance->setText(QString());
        show("_eulaView", true);
        showStrip(true);
        hideAll({"_infoFieldText", "_backToWelcomeBtn", "_installBtn", "_backupFilesBtn", "_setupDriveBtn"});
        setLines(true, true, true);
        break;
    case 5:
        progressTag();
        // A range of 0 to 0 makes Qt draw a busy indicator with no percentage. States 6 and 7 set
        // 0 to 1, which ends it.
        bar->setRange(0, 0);
        show("_btnViewProgText", true);
        showStrip(true);
        for (const char *name : {"_btnViewProgBar", "_btnViewCancelInstallBtn", "_buttonView"})
            show(name, true);
        hideAll({"_installBtn", "_backToWelcomeBtn", "_infoFieldText", "_btnViewExitBtn", "_btnViewContToBackupBtn",
                 "_btnViewContToHomeBtn", "_btnViewContSetupBtn", "_btnViewBackToStartBtn"});
        setLines(true, true, true);
        break;
    case 6:
        progressTag();
        inventory.setFDelegateState(21);
        bar->setRange(0, 1);
        outlet<QLabel>(QStringLiteral("_btnViewInstallCompleteText"))->setText(firstRunText(QStringLiteral("INSTALL_LABEL_INSTALLATIONCANCELEDSUCCESSFULLY")));
        showStrip(true);
        for (const char *name : {"_btnViewInstallCompleteText", "_btnViewExitBtn", "_btnViewBackToStartBtn", "_buttonView"})
            show(name, true);
        hideAll({"_installBtn", "_backToWelcomeBtn", "_infoFieldText", "_btnViewProgBar", "_btnViewProgText",
                 "_btnViewCancelInstallBtn", "_btnViewContToBackupBtn", "_btnViewContToHomeBtn", "_btnViewContSetupBtn"});
        setLines(true, true, true);
        break;
    case 7: {
        // Selects the one continue button for the finished page: 9 leads to backup, 8 to set-up,
        // and the skip path or any other tag to home.
        const char *chosen = "_btnViewContToHomeBtn";
        if (_skipToFrontParlor) {
            setHelpFlowTag(QStringLiteral("INSTALL_INFO_URL_INST3B"));
        } else if (_stateTag == 9) {
            setHelpFlowTag(QStringLiteral("INSTALL_INFO_URL_INST3A"));
            chosen = "_btnViewContToBackupBtn";
        } else if (_stateTag == 8) {
            setHelpFlowTag(QStringLiteral("INSTALL_INFO_URL_INST3C"));
            chosen = "_btnViewContSetupBtn";
        } else {
            setHelpFlowTag(QStringLiteral("INSTALL_INFO_URL_INST3B"));
        }
        inventory.setFDelegateState(21);
        bar->setRange(0, 1);
        outlet<QLabel>(QStringLiteral("_btnViewInstallCompleteText"))->setText(firstRunText(QStringLiteral("INSTALL_LABEL_KESTROVEINSTALLSUCCESSFUL")));
        showStrip(true);
        // This list includes the button held in chosen, so the loop that shows it has to come
        // after; in the other order the page would have no button to continue with.
        hideAll({"_btnViewProgText", "_installBtn", "_backToWelcomeBtn", "_infoFieldText", "_btnViewProgBar",
                 "_btnViewBackToStartBtn", "_btnViewCancelInstallBtn", "_btnViewExitBtn", "_btnViewContToBackupBtn",
                 "_btnViewContToHomeBtn", "_btnViewContSetupBtn"});
        for (const char *name : {"_btnViewInstallCompleteText", chosen, "_buttonView"})
            show(name, true);
        setLines(true, true, true);
        break;
    }
    default:
        break;
    }
}

// ---- paths ----

void MeridelController::choosePath(bool backup)
{
    // Without a drive there is nothing to act on, so the choice only sounds a beep and the page,
    // tag and animation stay as they are.
    const DeviceDictionaryPtr vcds = BaseWindowController::sharedEcoSystemController().fKvVCDDeviceDict();
    if (!vcds || vcds->isEmpty()) {
        platform::ui::SystemSound::play(QStringLiteral("Basso"));
        return;
    }
    _installCancelled = false;
    if (_flashView)
        _flashView->hide();
    if (!_installComplete) {
        // _stateTag records the path and how far it has got, backup value first: 0 or 3 chosen, 1
        // or 4 licence shown before installing, 6 or 7 licence shown with the installation already
        // complete, 9 or 8 installing. doInstall and doInstallFromLicense move it forward.
        _stateTag = backup ? 0 : 3;
        doStateChange(backup ? 1 : 3);
    } else if (!_eulaAccepted) {
        _stateTag = backup ? 6 : 7;
        doStateChange(4);
    } else {
        // Installed and accepted already, so no page of this window is needed and the next screen
        // opens directly.
        doClose(nullptr);
        if (backup)
            doOB01(this);
        else
            doOB03(this);
    }
}

void MeridelController::doBackup(QObject *sender)
{
    (void)sender;
    choosePath(true);
}

void MeridelController::doSetup(QObject *sender)
{
    (void)sender;
    choosePath(false);
}

void MeridelController::doSkipAndInstall(QObject *sender)
{
    (void)sender;
    // Set before doSetup, because state 3 reads the flag for its heading and help page. The path
    // then uses the set-up tags, 3, 4 and 8, but state 7 tests the flag first and offers the home
    // button.
    _skipToFrontParlor = true;
    doSetup(nullptr);
}

// The next step depends on what has been done: return to the welcome page, leave for the next
// screen, show the licence, or start installing. The tests run in that order, and each of the
// first three returns.
void MeridelController::doInstall(QObject *sender)
{
    (void)sender;
    // Tags 8 and 9 mean an installation was already started, so it is not started twice.
    // choosePath clears the cancel flag and gives a fresh tag when a new installation path is
    // chosen.
    if (_installCancelled || _stateTag == 8 || _stateTag == 9) {
        if (_flashView)
            _flashView->show();
        doStateChange(0);
        return;
    }
    // The licence page was shown although the installation was complete, so acceptance is the only
    // thing outstanding and nothing is installed.
    if (_state == 4 && (_stateTag == 6 || _stateTag == 7)) {
        _eulaAccepted = true;
        doClose(nullptr);
        if (_stateTag == 6)
            doOB01(this);
        else
            doOB03(this);
        return;
    }
    if (!_eulaAccepted) {
        // Only 3 marks the set-up path here; any other tag is treated as backup. So 3 becomes 4
        // and 0 becomes 1, and the licence page asks before anything is installed.
        _stateTag = _stateTag == 3 ? 4 : 1;
        doStateChange(4);
        return;
    }
    // Reached only with the licence accepted. The tag must change before doStateChange(5), which
    // picks the help page from it.
    _stateTag = _stateTag == 3 ? 8 : 9;
    doStateChange(5);
    startInstallation();
}

// For tags 6 and 7 doInstall does the work, since nothing remains to be installed. Otherwise
// acceptance starts the installation: on the set-up path the tag has gone from 3 to 4 and becomes
// 8, so state 7 later offers the set-up button.
void MeridelController::doInstallFromLicense(QObject *sender)
{
    if (_stateTag == 6 || _stateTag == 7) {
        doInstall(sender);
        return;
    }
    _eulaAccepted = true;
    _stateTag = _stateTag == 4 ? 8 : 9;
    doStateChange(5);
    startInstallation();
}

void MeridelController::doBackToWelcomeFromLicense(QObject *sender)
{
    (void)sender;
    if (_flashView)
        _flashView->show();
    // Steps the set-up path back from "licence shown" to "chosen", since the licence was declined.
    // doInstall would treat a leftover 4 as backup.
    if (_stateTag == 4 && !_eulaAccepted)
        _stateTag = 3;
    doStateChange(0);
}

// Serves as button action, as the return from another first-run screen, and as the reaction to
// losing the last destination drive. The sender decides whether the two completion flags are set.
void MeridelController::doBackToWelcome(QObject *sender)
{
    // A first-run screen that returns marks the installation complete and the licence accepted.
    if (sender && sender != this && _windowController && sender == _windowController.get()) {
        _installComplete = true;
        _eulaAccepted = true;
    }
    if (_windowController && _windowController->window())
        _windowController->window()->hide();
    // Takes the inventory's notifications back from the screen that was just hidden, so that
    // ecoSystemUpdate and zeroDestinationDrives arrive here again.
    BaseWindowController::sharedEcoSystemController().setDelegate(this);
    doStateChange(0);
    if (_flashView)
        _flashView->show();
    bringToFront(_window);
}

// Only raises a flag; the page does not change here. While it is set, doInstall returns to the
// welcome page instead of going on. choosePath and state 0 clear it.
void MeridelController::doCancelInstallFromInstalling(QObject *sender)
{
    (void)sender;
    _installCancelled = true;
}

void MeridelController::goOnToOB01AfterInstall(QObject *sender)
{
    (void)sender;
    if (_window)
        _window->hide();
    doOB01(this);
}

void MeridelController::goOnToFrontParlorAfterInstall(QObject *sender)
{
    (void)sender;
    doClose(nullptr);
    doFrontParlor(this);
}

void MeridelController::goOnToOB03AfterInstall(QObject *sender)
{
    (void)sender;
    if (_window)
        _window->hide();
    doOB03(this);
}

void MeridelController::doInfo(QObject *sender)
{
    (void)sender;
    // Loads the page stored by the latest setHelpFlowTag call, so the button needs no knowledge of
    // the current state.
    if (hvui::HVHelpViewController *help = Util::helpViewController()) {
        help->setContent(help->flowTag());
        help->showWindow();
    }
}

// Hides the window without destroying it, so doBackToWelcome can bring the same one to the front
// again.
void MeridelController::doClose(QObject *sender)
{
    (void)sender;
    if (_window)
        _window->hide();
}

void MeridelController::doMinimize(QObject *sender)
{
    (void)sender;
    if (_window)
        _window->showMinimized();
}

// Deliberately empty: the window has a fixed size.
void MeridelController::doMaximize(QObject *sender) { (void)sender; }

// ---- the inventory's delegate and the animation ----

void MeridelController::ecoSystemUpdate(QObject *sender)
{
    (void)sender;
    // The drives may have changed, so the animation is given the target's product id again, along
    // with its texts.
    configureIBOFlashView();
}

void MeridelController::zeroDestinationDrives(QObject *sender)
{
    (void)sender;
    // The null sender matters: it cannot match the window controller, so the installation and
    // licence flags keep their values.
    doBackToWelcome(nullptr);
}

// Sends the animation its data as small XML requests: the hardware type, two button titles, then
// seven texts, each paired with its key. It can be repeated at any time, as it only reads state
// here.
void MeridelController::configureIBOFlashView()
{
    if (!_flashView)
        return;
    // The texts are placed inside XML elements, so characters such as & and < must be escaped or
    // they would break the request.
    const auto escaped = [](const QString &text) { return text.toHtmlEscaped(); };
    const DriveRecordPtr target = BaseWindowController::sharedEcoSystemController().fTargetVolumeDict();
    // The first argument is "1" when at least one battery is found, else "0". With a battery and
    // no target volume the request carries "1" and an empty product id.
    const QString laptop = BatteryCount() != 0 ? QStringLiteral("1") : QStringLiteral("0");
    const QString product = target ? target->string(QStringLiteral("productid")) : QString();
    _flashView->callFunction(QStringLiteral("<invoke name=\"setHardwareType\" returntype=\"xml\"><arguments><string>%1</string><string>%2</string></arguments></invoke>")
                                 .arg(laptop, escaped(product)));
    _flashView->callFunction(QStringLiteral("<invoke name=\"setBackUpButton\"><arguments><string>%1</string></arguments></invoke>")
                                 .arg(escaped(firstRunText(QStringLiteral("WELCOME_BUTTON_BACKUP")))));
    _flashView->callFunction(QStringLiteral("<invoke name=\"setCustomizeButton\"><arguments><string>%1</string></arguments></invoke>")
                                 .arg(escaped(firstRunText(QStringLiteral("WELCOME_BUTTON_SETUPDRIVE")))));
    for (const char *key : {"WELCOME_ANIMATION_BACKUPSEQUENCE_1", "WELCOME_ANIMATION_BACKUPSEQUENCE_2", "WELCOME_ANIMATION_BACKUPSEQUENCE_3",
                            "WELCOME_ANIMATION_CUSTOMIZESEQUENCE_1", "WELCOME_ANIMATION_CUSTOMIZESEQUENCE_2",
                            "WELCOME_ANIMATION_CUSTOMIZESEQUENCE_3", "WELCOME_ANIMATION_WELCOMETOHVKESTROVE"}) {
        _flashView->callFunction(QStringLiteral("<invoke name=\"setTextString\"><arguments><string>%1</string><string>%2</string></arguments></invoke>")
                                     .arg(QString::fromLatin1(key), escaped(firstRunText(QString::fromLatin1(key)))));
    }
}

// Clicks inside the animation arrive here as text. The match ignores case and accepts the word
// anywhere in the call, so a new call name containing "setup" or "backup" would also start a path.
// The call is returned unchanged.
QString MeridelController::welcomeAnimationCall(WelcomeAnimationView *view, const QString &call)
{
    (void)view;
    if (call.contains(QStringLiteral("setup"), Qt::CaseInsensitive))
        doSetup(nullptr);
    if (call.contains(QStringLiteral("backup"), Qt::CaseInsensitive))
        doBackup(nullptr);
    return call;
}

} // namespace hvapp
