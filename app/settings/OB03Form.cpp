// The form "OB03": the first-run drive settings screen's elements, each registered with the
// controller under its outlet name. Frames are y-up in their parent. The pages are 650 × 450 (the
// main window's page size, which the label and security pages lay themselves out in) at (344, 70).

#include "app/settings/OB03Controller.h"
#include "app/settings/OB03View.h"

#include "app/drives/strip/EcoSystemItemView.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/Checkmark.h"
#include "uikit/GradButton.h"
#include "uikit/HVFramelessWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace hvapp {

namespace {

using platform::ui::CGRect;
using platform::ui::YUpGeometry;

// Creates the form's elements: each helper gives a new widget its parent, its frame and its outlet
// name in one call, so no element added through it can miss its registration. It keeps only a
// reference to the controller, which must outlive it; buildOB03 uses one on the stack.
class Form {
public:
    explicit Form(OB03Controller &owner) : _owner(owner) {}

    template <class T>
    T *add(const char *name, T *widget, QWidget *parent, const CGRect &frame)
    {
        // The parent comes first because the frame is y-up in that parent, so a parent has to be
        // added at its final size before its children. The heading, at y 634 and 30 high in the
        // 700-high content, therefore has its top 700 - 634 - 30 = 36 below the content's top.
        widget->setParent(parent);
        YUpGeometry::setFrame(widget, frame);
        // The name is the key by which the controller looks the element up, so renaming one here
        // means changing its lookups too.
        _owner.addOutlet(QString::fromLatin1(name), widget);
        return widget;
    }
    QLabel *label(const char *name, QWidget *parent, const CGRect &frame) { return add(name, new QLabel, parent, frame); }
    QLineEdit *field(const char *name, QWidget *parent, const CGRect &frame, bool secure = false)
    {
        auto *entry = add(name, new QLineEdit, parent, frame);
        // Only the display is masked; text() still returns what was typed.
        if (secure)
            entry->setEchoMode(QLineEdit::Password);
        return entry;
    }
    hvui::GradButton *grad(const char *name, QWidget *parent, const CGRect &frame)
    {
        return add(name, new hvui::GradButton, parent, frame);
    }
    // The five pages share one frame, so each starts hidden and would otherwise cover the others.
    // Because the hide is explicit, Qt also keeps the page hidden when the window is shown, until
    // something shows the page itself.
    QWidget *page(const char *name, QWidget *parent)
    {
        auto *view = add(name, new QWidget, parent, CGRect(OB03View::kPagesX, 70, 650, 450));
        view->hide();
        return view;
    }

private:
    OB03Controller &_owner;
};

// Builds the tree from the outside in: window, content, then the content's elements and the pages.
// The widgets are owned through their Qt parents, so deleting the window deletes them all, while
// the controller's outlets are plain pointers into this tree and do not keep anything alive.
void buildOB03(OB03Controller &owner)
{
    Form form(owner);
    auto *window = new hvui::HVFramelessWindow(QRect(0, 0, 1024, 700));
    window->setObjectName(QStringLiteral("OB03"));
    window->setWindowTitle(QStringLiteral("HV Kestrove"));
    auto *content = form.add("fOB03View", new OB03View, window, CGRect(0, 0, 1024, 700));

    form.label("fHeadingTextField", content, CGRect(37, 634, 600, 30));
    form.grad("fInfoButton", content, CGRect(975, 632, 36, 36));

    // The page-button column and its marks (the label row on top).
    form.grad("_deviceSettingsBtnLabel", content, CGRect(37, 560, 280, 26));
    // The rows step down by 28, 26 for the button and 2 of gap: 560, 532, 504. The marks below
    // repeat these y values to stay beside their buttons and span x 9 to 33, left of the buttons'
    // edge at 37, so a moved row needs both frames changed.
    form.grad("_deviceSettingsBtnSecurity", content, CGRect(37, 532, 280, 26));
    form.grad("_deviceSettingsBtnRegister", content, CGRect(37, 504, 280, 26));
    form.add("_deviceSettingsCBLabel", new hvui::Checkmark, content, CGRect(9, 560, 24, 24));
    form.add("_deviceSettingsCBSecurity", new hvui::Checkmark, content, CGRect(9, 532, 24, 24));
    form.add("_deviceSettingsCBRegister", new hvui::Checkmark, content, CGRect(9, 504, 24, 24));

    // The drive: its picture and its information.
    // The drive picture (the large pictures are 425 × 321) with its caption under it.
    auto *image = form.add("fDiskImageView", new DriveImageView, content, CGRect(37, 318, 200, 172));
    // The picture and the caption are not outlets; the image view is told of them through
    // setImageView and setTextField.
    auto *picture = new QLabel(image);
    // At a width of 200 the 425 × 321 ratio gives 200 × 321 / 425, about 151. The frame starts at
    // 20, clear of the 18-high caption, and ends at 171, inside the view's 172.
    YUpGeometry::setFrame(picture, CGRect(0, 20, 200, 151));
    // The pixmap is stretched to the label's size without regard to its proportions, so the
    // label's frame has to keep them.
    picture->setScaledContents(true);
    image->setImageView(picture);
    auto *caption = new QLabel(image);
    YUpGeometry::setFrame(caption, CGRect(0, 0, 200, 18));
    caption->setAlignment(Qt::AlignCenter);
    image->setTextField(caption);
    form.label("fDiskInfoLabel", content, CGRect(37, 290, 290, 18));
    form.label("fDiskInfoTextField", content, CGRect(37, 166, 295, 120));
    // Spans x 339 to 342, ending 2 points left of the pages, and moves with them because both are
    // placed from kPagesX.
    auto *line = form.add("fVerticalLine", new QFrame, content, CGRect(OB03View::kPagesX - 5, 84, 3, 469));
    line->setFrameShape(QFrame::VLine);

    form.label("_guidanceText", content, CGRect(17, 60, 842, 17));
    form.grad("fBackToWelcomeButton", content, CGRect(17, 12, 220, 36));
    form.grad("fContinueToOverviewButton", content, CGRect(787, 12, 220, 36));

    // The label page (the label page lays out its field, preview, box and button).
    QWidget *label = form.page("fLabelView", content);
    form.label("fLabelSubHeadingTF", label, CGRect(10, 418, 630, 22));
    form.label("fLabelSubHeadingGuidanceTF", label, CGRect(10, 378, 630, 36));
    form.field("fEnterLabelTextField", label, CGRect(10, 344, 320, 26));
    form.field("fEnterLabelTextField2", label, CGRect(340, 344, 290, 26));
    form.label("fLabelSubHeadingGuidance2TF", label, CGRect(10, 270, 630, 20));
    form.add("_invertLabelCB", new QCheckBox, label, CGRect(10, 242, 320, 22));
    form.grad("_saveLabelButton", label, CGRect(10, 194, 200, 36));

    // The security pages (they lay out their own elements).
    QWidget *set = form.page("fSecuritySetSecurityView", content);
    // These eight labels get one and the same frame and would lie on top of each other; it is a
    // placeholder until the page is laid out.
    for (const char *name : {"fSetSecuritySubHeadingTF", "fSetSecuritySubHeadingGuidanceTF", "_setSecurityEnterPasswordLabel",
                             "_setSecurityConfirmPasswordLabel", "_setSecurityHintLabel", "fSetSecurityWarningLabel",
                             "fSetSecurityCannotRetrieveTF", "fSetSecurityIUnderstandLabel"})
        form.label(name, set, CGRect(10, 0, 630, 18));
    form.field("fSetSecurityEnterPasswordTF", set, CGRect(10, 0, 300, 22), true);
    form.field("fSetSecurityConfirmPasswordTF", set, CGRect(10, 0, 300, 22), true);
    // The hint is readable while it is typed, unlike the two passwords, since secure is left at
    // false.
    form.field("fSetSecurityHintTF", set, CGRect(10, 0, 300, 22));
    form.add("fSetSecurityIUnderstandCB", new QCheckBox, set, CGRect(10, 0, 22, 20));
    form.grad("fSetSecuritySaveSecuritySettingsButton", set, CGRect(10, 0, 200, 36));

    QWidget *change = form.page("fSecurityChangeSecurityView", content);
    // fChangeSecurityHintTF is a label here, whereas fSetSecurityHintTF on the page above is an
    // entry field, so asking for it as a QLineEdit outlet gives null. The entry for a hint on this
    // page is fChangeSecurityChangeHintTF.
    for (const char *name : {"fChangeSecuritySubHeadingTF", "fChangeSecuritySubHeadingGuidanceTF", "_changeSecurityOldPasswordLabel",
                             "fChangeSecurityHintLabel", "fChangeSecurityHintTF", "fChangeSecurityRemoveSecurityLabel",
                             "fChangeSecurityChangePasswordLabel", "_changeSecurityNewPasswordLabel",
                             "_changeSecurityVerifyPasswordLabel", "_changeSecurityNewHintLabel"})
        form.label(name, change, CGRect(10, 0, 630, 18));
    form.field("fChangeSecurityEnterOldPasswordTF", change, CGRect(10, 0, 300, 22), true);
    form.grad("fChangeSecurityRevealHintButton", change, CGRect(10, 0, 200, 32));
    // The two radio buttons have this widget as their common parent, which makes them exclusive in
    // Qt: checking one unchecks the other without a button group.
    auto *matrix = form.add("fChangeSecurityRadioButtons", new QWidget, change, CGRect(10, 0, 400, 40));
    for (int row = 0; row < 2; ++row) {
        auto *cell = new QRadioButton(matrix);
        // The cells are named but not registered, so outlet() does not know them; they can be
        // found as children of the matrix, as cell0 and cell1.
        cell->setObjectName(QStringLiteral("cell%1").arg(row));
        // This is Qt's own y-down geometry, unlike the frames around it: cell0 is the upper row (0
        // to 18) and cell1 the lower (20 to 38) in the 40-high matrix.
        cell->setGeometry(0, row * 20, 400, 18);
    }
    form.field("fChangeSecurityChangeNewPasswordTF", change, CGRect(10, 0, 300, 22), true);
    form.field("fChangeSecurityChangeVerifyPasswordTF", change, CGRect(10, 0, 300, 22), true);
    form.field("fChangeSecurityChangeHintTF", change, CGRect(10, 0, 300, 22));
    form.grad("fChangeSecurityUpdateSecuritySettingsButton", change, CGRect(10, 0, 200, 36));

    QWidget *secure = form.page("fSecurityYourDriveIsSecureView", content);
    form.label("fYourDriveIsSecureSubHeadingTF", secure, CGRect(10, 420, 630, 20));
    form.label("fYourDriveIsSecureSubHeadingGuidanceTF", secure, CGRect(10, 398, 630, 18));
    form.grad("fYourDriveIsSecureChangeSecuritySettingsButton", secure, CGRect(10, 350, 200, 36));

    // The registration page.
    QWidget *registration = form.page("fRegisterView", content);
    form.label("fRegisterSubHeadingTF", registration, CGRect(10, 420, 630, 20));
    form.label("fRegisterSubHeadingGuidanceTF", registration, CGRect(10, 380, 630, 36));
    form.label("_regDriveFirstNameLabel", registration, CGRect(10, 354, 630, 18));
    form.field("fFirstNameTextField", registration, CGRect(10, 330, 300, 22));
    // Each label and field pair sits 50 below the one before: labels at 354, 304 and 254, each
    // field 24 lower. A 22-high field at 330 ends at 352, which leaves 2 under its label.
    form.label("_regDriveLastNameLabel", registration, CGRect(10, 304, 630, 18));
    form.field("fLastNameTextField", registration, CGRect(10, 280, 300, 22));
    form.label("_regDriveEMailLabel", registration, CGRect(10, 254, 630, 18));
    form.field("fEmailTextField", registration, CGRect(10, 230, 300, 22));
    form.label("fRequiredTextField", registration, CGRect(10, 206, 630, 18));
    form.label("fLanguageLabel", registration, CGRect(10, 178, 140, 22));
    form.add("fLanguagePopUp", new QComboBox, registration, CGRect(150, 176, 200, 26));
    form.add("fCommunicateCB", new QCheckBox, registration, CGRect(10, 146, 22, 20));
    // The check box has no text of its own; this label stands beside it, centred on the same
    // height (140 + 16 and 146 + 10 both give 156).
    form.label("fCommunicateTextField", registration, CGRect(34, 140, 606, 32));
    form.add("_regPrivacyPolicyBtn", new QPushButton, registration, CGRect(10, 112, 300, 20));
    form.grad("fRegisterDriveButton", registration, CGRect(10, 60, 200, 36));

    // Comes last, so that the controller receives the window with every element in place and
    // registered.
    owner.setWindow(window);
}

} // namespace

// Registers a builder only; the widgets are created when the builder runs, a new set on each run.
void registerOB03Form()
{
    platform::ui::InterfaceRegistry::instance().registerInterface(QStringLiteral("OB03"), [](QObject *owner) {
        // The owner arrives as a plain QObject. One of another class gets no window and no
        // outlets, and nothing is reported here.
        if (auto *controller = qobject_cast<OB03Controller *>(owner))
            buildOB03(*controller);
    });
}

} // namespace hvapp
