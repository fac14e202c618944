// The form "TabWindow": the main window's elements, each registered with the controller under its
// outlet name. Frames are y-up in their parent. Where the screens' own layout is later work, a
// page's elements stand in a column from its top.

#include "app/mainwindow/FrontParlorController.h"
#include "app/mainwindow/FrontParlorView.h"

#include "app/drives/strip/EcoSystemItemView.h"
#include "app/mainwindow/categorytable/DirectoryView.h"
#include "app/settings/ClickableTextField.h"
#include "app/settings/LeftSettingsComponentView.h"
#include "app/settings/SettingsGateView.h"
#include "app/settings/SettingsSpecifyRestoreFolderView.h"
#include "app/views/controls/RoundRect.h"
#include "app/views/controls/TabView.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"
#include "uikit/HVFramelessWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace hvapp {

namespace {

using platform::ui::CGRect;
using platform::ui::YUpGeometry;

// Picks both the widget that make creates and the height that heightOf gives it in a column. A new
// kind needs a case in make, and one in heightOf unless 18 is right.
enum class Kind { View, Label, Field, Secure, Grad, Check, Radios, PopUp, Stepper, Box, Progress, Button, Links, Clickable };

struct Element {
    const char *name;
    Kind kind;
};

// Creates, places and registers the form's widgets. column runs each element through make and
// heightOf and hands the result to add, which also takes widgets built by the caller. The widgets
// belong to their Qt parents, not to the builder.
class FormBuilder {
public:
    explicit FormBuilder(FrontParlorController &owner) : _owner(owner) {}

    // Returns the widget in its own type, so a caller can go on to set a tag, hide it or use it as
    // a parent without a cast.
    template <class T>
    T *add(const char *name, T *widget, QWidget *parent, const CGRect &frame)
    {
        // The parent comes before the frame because a y-up frame can only be placed against the
        // parent's height. For the same reason a parent must have its own frame before its
        // children are added.
        widget->setParent(parent);
        YUpGeometry::setFrame(widget, frame);
        // The name must match, letter for letter, the one outlet() is asked for elsewhere, such as
        // "fDepthTF" in animationDidReachProgressMark.
        _owner.addOutlet(QString::fromLatin1(name), widget);
        return widget;
    }

    // The widget comes back without a parent, so the caller has to pass it to add, which gives it
    // one.
    QWidget *make(Kind kind) const
    {
        switch (kind) {
        case Kind::View: return new QWidget;
        case Kind::Label: return new QLabel;
        case Kind::Field: return new QLineEdit;
        // Still a QLineEdit, so selectTextOf can select its contents like those of a plain field.
        case Kind::Secure: {
            auto *field = new QLineEdit;
            field->setEchoMode(QLineEdit::Password);
            return field;
        }
        case Kind::Grad: return new hvui::GradButton;
        case Kind::Check: return new QCheckBox;
        case Kind::Radios: return radios();
        case Kind::PopUp: return new QComboBox;
        case Kind::Stepper: return new QSpinBox;
        case Kind::Box: {
            auto *box = new QFrame;
            box->setFrameShape(QFrame::HLine);
            return box;
        }
        case Kind::Progress: return new QProgressBar;
        case Kind::Button: return new QPushButton;
        case Kind::Links: return links();
        case Kind::Clickable: return new ClickableTextField;
        }
        // Every kind returns above; this only gives the function a value on its last path.
        return new QWidget;
    }

    // The page's elements in a column from its top, each at its kind's height.
    void column(QWidget *page, std::initializer_list<Element> elements)
    {
        // Reads the page's height, so the page must already have its frame. On a page 400 high the
        // column starts at 390, and four Grad buttons land at y 354, 314, 274 and 234.
        double top = page->height() - 10;
        for (const Element &element : elements) {
            QWidget *widget = make(element.kind);
            const double height = heightOf(element.kind);
            // Grad buttons and check boxes have fixed widths; the rest span the page less 10 on
            // each side, so 740 on a page 760 wide.
            const double width = element.kind == Kind::Grad ? 200 : element.kind == Kind::Check ? 160 : page->width() - 20;
            // Lowered before the widget is added, because the origin of a y-up frame is its bottom
            // edge.
            top -= height;
            // An element that would fall below the page is held at its bottom edge, where it may
            // cover the one above it, so a long column needs its heights added up.
            add(element.name, widget, page, CGRect(10, std::max(0.0, top), width, height));
            top -= 4;
        }
    }

private:
    // The heights for Radios and Links must hold the cells laid out in radios() and links(): two
    // cells at 0 and 20, each 18 high, end at 38 of 40, and four of 18 fill 72 exactly.
    static double heightOf(Kind kind)
    {
        switch (kind) {
        case Kind::Grad: return 36;
        case Kind::Radios: return 40;
        case Kind::Links: return 72;
        case Kind::Clickable: return 72;
        case Kind::Progress: return 12;
        case Kind::Box: return 2;
        default: return 18;
        }
    }

    // A matrix of two radio cells, one above the other.
    static QWidget *radios()
    {
        // Radio buttons with the same parent exclude one another in Qt, so a container of its own
        // keeps each pair's choice apart from the others on the page. The cells use Qt's y-down
        // coordinates, which puts cell0 on top.
        auto *matrix = new QWidget;
        for (int row = 0; row < 2; ++row) {
            auto *cell = new QRadioButton(matrix);
            cell->setObjectName(QStringLiteral("cell%1").arg(row));
            cell->setGeometry(0, row * 20, 300, 18);
        }
        return matrix;
    }

    // A matrix of four link cells, one above the other.
    static QWidget *links()
    {
        // wireWebRequests finds the cells by these names and passes the row on to
        // WebLinks::doLink, so the names, the count and the order have to stay in step with it.
        auto *matrix = new QWidget;
        for (int row = 0; row < 4; ++row) {
            auto *cell = new QPushButton(matrix);
            cell->setObjectName(QStringLiteral("cell%1").arg(row));
            cell->setFlat(true);
            cell->setGeometry(0, row * 18, 180, 18);
        }
        return matrix;
    }

    FrontParlorController &_owner;
};

// Adds a page that starts hidden. The explicit hide() keeps it hidden when the window is shown,
// and its children appear with it once it is shown itself. The type argument gives the page a
// class of its own where a plain QWidget will not do.
template <class View = QWidget>
View *formPage(FormBuilder &form, const char *name, QWidget *parent, const CGRect &frame)
{
    auto *view = form.add(name, new View, parent, frame);
    view->hide();
    return view;
}

// Builds the tree from the outside in: the window holds the background, the background holds the
// tab view and the bottom strip, and the tab view holds the rest, directly or through its pages.
// Apart from the window's title no texts are set here.
void buildTabWindow(FrontParlorController &owner)
{
    FormBuilder form(owner);
    auto *window = new hvui::HVFramelessWindow(QRect(0, 0, 1024, 730));
    window->setObjectName(QStringLiteral("TabWindow"));
    window->setWindowTitle(QStringLiteral("HV Kestrove"));

    // ---- window and tabs ----
    auto *background = form.add("fFrontParlorView", new FrontParlorView, window, CGRect(0, 0, 1024, 730));
    // From y 30 to 730, it reaches the window's top edge and leaves a strip 30 high below it for
    // the guidance text and the progress bars. Its height of 700 is the one placeTitle measures
    // from.
    auto *tabs = form.add("fTabView", new TabView, background, CGRect(0, 30, 1024, 700));
    form.add("fTabLabel", new QLabel, tabs, CGRect(66, 664, 120, 16))->hide();
    // The order fixes the tab numbers: 0 home, 1 backup, 2 retrieve, 3 settings. selectTab,
    // openRetrieveScreen and retrieveScreenInFront rely on them.
    const char *tabNames[] = {"fHomeTabButton", "fBackupTabButton", "fRetrieveTabButton", "fSettingsTabButton"};
    for (int tab = 0; tab < 4; ++tab) {
        auto *button = form.add(tabNames[tab], new hvui::GradButton, tabs, CGRect(0, 659, 124, 29));
        button->setTag(tab);
        tabs->setTabButton(tab, button);
    }
    form.add("fInfoButton", new hvui::GradButton, tabs, CGRect(978, 656, 36, 36));
    form.add("_guidanceText", new QLabel, background, CGRect(17, 7, 842, 17));
    // The three bars share one place, over the left end of _guidanceText, so they start hidden.
    for (const char *name : {"_progBarHome", "_progBarBackup", "_progBarRestore"})
        form.add(name, new QProgressBar, background, CGRect(17, 9, 130, 12))->hide();

    // ---- Home ----
    auto *links = form.add("fHomeLinkView", new RoundRect, tabs, CGRect(800, 75, 200, 140));
    form.add("fHomeLinkViewLabel", new QLabel, links, CGRect(10, 118, 180, 18));
    // The height is that of the four link cells; the bottom at 34 stays clear of the version
    // label, which ends at 30.
    form.add("fHomeLinkMatrix", form.make(Kind::Links), links, CGRect(10, 34, 180, 72));
    form.add("fSoftwareVersionTF", new QLabel, links, CGRect(10, 6, 180, 24));
    // Below the buttons row's divider (y 54 to 57).
    form.add("_progTextHome", new QLabel, tabs, CGRect(20, 36, 380, 14))->hide();

    // ---- Backup ----
    // Between the two gauges of the advanced view's strip (its pictures at x 190 and 690).
    form.add("fDirectoryView", new DirectoryView, tabs, CGRect(252, 96, 362, 150));
    // Centred in the tab view: 422 plus half of 180 is 512, half of 1024. The size is given twice,
    // to the control and in the frame, and both must change together.
    auto *segment = form.add("fBackupPauseSegmentControl", new SegmentControl(QRect(0, 0, 180, 29), 2), tabs,
                             CGRect(422, 26, 180, 29));
    (void)segment;
    form.add("fAdvancedDisclosure", new QCheckBox, tabs, CGRect(20, 62, 16, 16));
    form.add("fAdvancedDisclosureLabel", new QLabel, tabs, CGRect(40, 62, 160, 16));
    form.add("backupVolumeCB", new QCheckBox, tabs, CGRect(210, 62, 300, 18));
    // One point in size and hidden, it takes no room on the page but is registered like the other
    // elements.
    form.add("hiddenStateOfPlansButton", new QPushButton, tabs, CGRect(0, 0, 1, 1))->hide();
    // The apply, revert and refresh buttons and the last update text keep a common right edge at x
    // 1000: 890 + 110, 840 + 160 and 620 + 380.
    form.add("fApplyBackupButton", new hvui::GradButton, tabs, CGRect(770, 92, 110, 36));
    form.add("fRevertBackupButton", new hvui::GradButton, tabs, CGRect(890, 92, 110, 36));
    form.add("_refreshViewButton", new hvui::GradButton, tabs, CGRect(840, 22, 160, 36));
    form.add("_progTextBackup", new QLabel, tabs, CGRect(20, 36, 380, 14))->hide();
    form.add("_lastViewUpdate", new QLabel, tabs, CGRect(620, 8, 380, 14));

    // ---- Retrieve ----
    form.add("_progTextRestore", new QLabel, tabs, CGRect(280, 30, 460, 14))->hide();

    // ---- Settings, main ----
    auto *general = formPage<SettingsGateView>(form, "fGeneralSoftwareSettings", tabs, CGRect(0, 60, 1024, 400));
    // The page has two halves, software from x 40 and the drive from x 540. Frames here are
    // relative to the page, which itself starts at y 60, so y 100 here is 160 in the tab view.
    form.add("fGeneralSoftwareSettingsLabelTF", new QLabel, general, CGRect(40, 360, 420, 20));
    form.add("fGeneralSoftwareSettingsInfoTF", new QLabel, general, CGRect(40, 300, 420, 54));
    form.add("fSysSettingsInfoLabelTF", new QLabel, general, CGRect(40, 260, 420, 18));
    form.add("fSysSettingsInfoTF", new QLabel, general, CGRect(40, 200, 420, 56));
    form.add("fUpdateSoftwareButton", new hvui::GradButton, general, CGRect(40, 146, 200, 36));
    form.add("fAdvancedSystemSettingsButton", new hvui::GradButton, general, CGRect(40, 100, 240, 40));
    form.add("fGeneralHardwareSettingsLabelTF", new QLabel, general, CGRect(540, 360, 440, 20));
    form.add("fGeneralHardwareSettingsInfoTF", new QLabel, general, CGRect(540, 300, 440, 54));
    auto *image = form.add("fDiskImageView", new DriveImageView, general, CGRect(540, 150, 140, 140));
    (void)image;
    form.add("fDiskInfoLabel", new QLabel, general, CGRect(700, 270, 300, 18));
    form.add("fDiskInfoTextField", new QLabel, general, CGRect(700, 150, 310, 116));
    form.add("fAdvancedDeviceSettingsButton", new hvui::GradButton, general, CGRect(540, 100, 240, 40));
    // A child of the tab view rather than of the main settings page, so it can be shown while that
    // page is hidden.
    form.add("fBackToMainSettingsButton", new hvui::GradButton, tabs, CGRect(20, 22, 220, 36))->hide();

    // ---- software settings column and pages ----
    auto *system = formPage<LeftSettingsComponentView>(form, "fAdvancedSystemSettingsView", tabs, CGRect(15, 60, 220, 400));
    // The order from top to bottom must match the list in setSoftwareSettingsSelectedButton, which
    // highlights by position: index 1 is the throttling button in both.
    form.column(system, {{"fSysSettingsDepthButton", Kind::Grad},
                         {"fSysSettingsThrottlingButton", Kind::Grad},
                         {"fSysSettingsFolderButton", Kind::Grad},
                         {"fSysSettingsPrefsButton", Kind::Grad}});
    // The four software pages share this frame, just right of the button column that ends at x
    // 235, so they are meant to be shown one at a time.
    form.column(formPage(form, "fSpecDepthView", tabs, CGRect(240, 60, 760, 400)),
                {{"fDepthTitleTF", Kind::Label}, {"fDepthLabelTF", Kind::Label}, {"fDepthTF", Kind::Field},
                 {"_depthAdjuster", Kind::Stepper}, {"fApplyDepthButton", Kind::Grad}});
    form.column(formPage(form, "fSpecThrottlingView", tabs, CGRect(240, 60, 760, 400)),
                {{"fSpecThrottlingTitleTF", Kind::Label}, {"fSpecThrottlingLabelTF", Kind::Label},
                 {"_deviceSettingsCBThrottling", Kind::Check}, {"_deviceSettingsCBThrottlingText", Kind::Label}});
    auto *folderPage = formPage<SettingsSpecifyRestoreFolderView>(form, "fSpecFolderView", tabs, CGRect(240, 60, 760, 400));
    // The clickable text takes 72 instead of 18, which moves the path field down to y 274 and the
    // two buttons to 234 and 194.
    form.column(folderPage,
                {{"fRestorePathTitleTF", Kind::Label}, {"fRecoverFolderLabelTF", Kind::Clickable},
                 {"fRestorePathTF", Kind::Field}, {"fBrowseButton", Kind::Grad}, {"fApplyFolderButton", Kind::Grad}});
    form.column(formPage(form, "fSpecPreferencesView", tabs, CGRect(240, 60, 760, 400)),
                {{"fPreferencesTitleTF", Kind::Label}, {"fPreferencesLabelTF", Kind::Label},
                 {"_deviceSettingsPrefCBAutoLaunch", Kind::Check}, {"_deviceSettingsPrefCBAutoLaunchText", Kind::Label},
                 {"_deviceSettingsPrefUpdateCB", Kind::Check}, {"_deviceSettingsPrefUpdateCBText", Kind::Label}});

    // ---- drive settings column and pages ----
    auto *device = formPage(form, "fDeviceSettingsView", tabs, CGRect(5, 60, 340, 400));
    // In the same order as the list in setDeviceSettingsSelectedButton, which highlights by
    // position from 0 to 6. The seven buttons end at y 114 on this page.
    form.column(device, {{"_deviceSettingsBtnLabel", Kind::Grad},       {"_deviceSettingsBtnSecurity", Kind::Grad},
                         {"_deviceSettingsBtnRegister", Kind::Grad},    {"_deviceSettingsBtnDiagnostics", Kind::Grad},
                         {"_deviceSettingsBtnSleepTime", Kind::Grad},   {"_deviceSettingsBtnDriveErase", Kind::Grad},
                         {"_deviceSettingsBtnHideVCD", Kind::Grad}});
    // The security page's lock indicator: hidden until that page sets and shows it.
    auto *lockIndicator = new SegmentControl(QRect(0, 0, 160, 29), 2);
    // Stands below the button column: its top edge is at 49, the last button's bottom at 114.
    form.add("fSettingsSecurityLockSegmentControl", lockIndicator, device, CGRect(10, 20, 160, 29));
    lockIndicator->hide();
    // Shared by all the drive pages. It starts right of the column, which ends at x 345, and its
    // top at 10 + 450 = 460 is level with the column's at 60 + 400.
    const CGRect pageFrame(356, 10, 650, 450);
    form.column(formPage(form, "fLabelSettingsView", tabs, pageFrame),
                {{"fLabelTitleTextField", Kind::Label}, {"fLabelInfoTextField", Kind::Label},
                 {"fEnterLabelTextField", Kind::Field}, {"fEnterLabelTextField2", Kind::Field},
                 {"fLabelInfoTextField2", Kind::Label}, {"_invertLabelCB", Kind::Check}, {"_saveLabelButton", Kind::Grad}});
    // The two password fields are masked, while the hint is a plain field and can be read as it is
    // typed.
    form.column(formPage(form, "fSecuritySetSecurityView", tabs, pageFrame),
                {{"fSetSecuritySubHeadingTF", Kind::Label}, {"fSetSecuritySubHeadingGuidanceTF", Kind::Label},
                 {"_setSecurityEnterPasswordLabel", Kind::Label}, {"fSetSecurityEnterPasswordTF", Kind::Secure},
                 {"_setSecurityConfirmPasswordLabel", Kind::Label}, {"fSetSecurityConfirmPasswordTF", Kind::Secure},
                 {"_setSecurityHintLabel", Kind::Label}, {"fSetSecurityHintTF", Kind::Field},
                 {"fSetSecurityWarningLabel", Kind::Label}, {"fSetSecurityCannotRetrieveTF", Kind::Label},
                 {"fSetSecurityIUnderstandCB", Kind::Check}, {"fSetSecurityIUnderstandLabel", Kind::Label},
                 {"fSetSecuritySaveSecuritySettingsButton", Kind::Grad}});
    // The longest column of the form: its 17 elements leave the last button at y 12. One more row
    // of 18 would push it to -10, which column raises to 0, so the button would overlap the row
    // above.
    form.column(formPage(form, "fSecurityChangeSecurityView", tabs, pageFrame),
                {{"fChangeSecuritySubHeadingTF", Kind::Label}, {"fChangeSecuritySubHeadingGuidanceTF", Kind::Label},
                 {"_changeSecurityOldPasswordLabel", Kind::Label}, {"fChangeSecurityEnterOldPasswordTF", Kind::Secure},
                 {"fChangeSecurityHintLabel", Kind::Label}, {"fChangeSecurityHintTF", Kind::Label},
                 {"fChangeSecurityRevealHintButton", Kind::Grad}, {"fChangeSecurityRadioButtons", Kind::Radios},
                 {"fChangeSecurityRemoveSecurityLabel", Kind::Label}, {"fChangeSecurityChangePasswordLabel", Kind::Label},
                 {"_changeSecurityNewPasswordLabel", Kind::Label}, {"fChangeSecurityChangeNewPasswordTF", Kind::Secure},
                 {"_changeSecurityVerifyPasswordLabel", Kind::Label}, {"fChangeSecurityChangeVerifyPasswordTF", Kind::Secure},
                 {"_changeSecurityNewHintLabel", Kind::Label}, {"fChangeSecurityChangeHintTF", Kind::Field},
                 {"fChangeSecurityUpdateSecuritySettingsButton", Kind::Grad}});
    form.column(formPage(form, "fSecurityYourDriveIsSecureView", tabs, pageFrame),
                {{"fYourDriveIsSecureSubHeadingTF", Kind::Label}, {"fYourDriveIsSecureSubHeadingGuidanceTF", Kind::Label},
                 {"fYourDriveIsSecureChangeSecuritySettingsButton", Kind::Grad}});
    // wireWebRequests collects these fields for the registration form by name and widget type, so
    // a changed name or kind has to be changed there too.
    form.column(formPage(form, "fRegisterSettingsView", tabs, pageFrame),
                {{"fRegisterTitleTextField", Kind::Label}, {"fRegisterInfoTextField", Kind::Label},
                 {"_regDriveFirstNameLabel", Kind::Label}, {"fRegisterFirstNameTextField", Kind::Field},
                 {"_regDriveLastNameLabel", Kind::Label}, {"fRegisterLastNameTextField", Kind::Field},
                 {"_regDriveEMailLabel", Kind::Label}, {"fRegisterEmailTextField", Kind::Field},
                 {"fRegisterRequiredTextField", Kind::Label}, {"fRegisterLanguageLabel", Kind::Label},
                 {"fRegisterLanguagePopUp", Kind::PopUp}, {"fRegisterCommunicateCB", Kind::Check},
                 {"fRegisterCommunicateTextField", Kind::Label}, {"fRegisterPrivacyPolicyButton", Kind::Button},
                 {"fSaveRegistrationButton", Kind::Grad}});
    // Unlike the three bars in the bottom strip, _progBarDiag is not hidden by itself; it appears
    // together with its page.
    form.column(formPage(form, "fDiagnosticsSettingsView", tabs, pageFrame),
                {{"fDiagnosticsTitleTextField", Kind::Label}, {"fDiagnosticsSMARTTestInfoTF", Kind::Label},
                 {"fDiagnosticsSmartStatusButton", Kind::Grad}, {"fDiagnosticsQuickTestInfoTF", Kind::Label},
                 {"fDiagnosticsTestDriveQuickButton", Kind::Grad}, {"fDiagnosticsExtendedTestInfoTF", Kind::Label},
                 {"fDiagnosticsTestDriveExtendedButton", Kind::Grad}, {"fDiagnosticsProgressLabelTF", Kind::Label},
                 {"_progBarDiag", Kind::Progress}});
    form.column(formPage(form, "fEraseDriveView", tabs, pageFrame),
                {{"_eraseDriveTitleField", Kind::Label}, {"fEraseDriveWarningLabel", Kind::Label},
                 {"fEraseDriveWarningTF", Kind::Label}, {"fEraseDriveIUnderstandCB", Kind::Check},
                 {"fEraseDriveIUnderstandTF", Kind::Label}, {"fEraseDriveButton", Kind::Grad}});
    // _hideVCDDownloadFirmwareButton has to stay a plain Button, since wireWebRequests asks for a
    // QPushButton under that name.
    form.column(formPage(form, "fHideVCDView", tabs, pageFrame),
                {{"_hideVCDTitleField", Kind::Label}, {"_hideVCDInfoTF", Kind::Label},
                 {"_hideVCDInfo2TF", Kind::Label}, {"fHideVCDMatrix", Kind::Radios},
                 {"_hideVCDHorizontalRule", Kind::Box}, {"_hideVCDPowerCycleTF", Kind::Label},
                 {"_hideVCDDownloadFirmwareButton", Kind::Button}, {"fHideVCDApplyButton", Kind::Grad}});
    form.column(formPage(form, "fSleepTimerView", tabs, pageFrame),
                {{"_sleepTimerTitleField", Kind::Label}, {"fSleepTimerSetTimeLabel", Kind::Label},
                 {"fSleepTimerSetTimeInfoTF", Kind::Label}, {"fSleepTimerSetTimePU", Kind::PopUp},
                 {"fSleepTimerSetTimeButton", Kind::Grad}});

    // Handed over last, when every element is in place and registered, so the controller never
    // receives a half-built window.
    owner.setWindow(window);
}

} // namespace

// Only stores the builder under the form's name, so it has to run before the form is asked for;
// the widgets are created when the builder is called with an owner.
void registerTabWindowForm()
{
    platform::ui::InterfaceRegistry::instance().registerInterface(QStringLiteral("TabWindow"), [](QObject *owner) {
        // An owner of another class gets no window: the cast gives null and nothing is built.
        if (auto *controller = qobject_cast<FrontParlorController *>(owner))
            buildTabWindow(*controller);
    });
}

} // namespace hvapp
