/*
 * Builds a catalogue window that shows the button styles in their states, one row per style and
 * one column per state, with four segment controls below. A build function is registered by name
 * during static initialization; create() has it run through loadWindowInterface, which fills the
 * controller's window, sample and segment pointers. awakeFromNib() then styles those samples, so
 * it must not run before the build. The window is shown last, and the controller deletes it.
 */
#include "app/views/windows/BoilerplateButtons.h"

#include "app/views/controls/SegmentControl.h"
#include "app/views/windows/SampleBackground.h"
#include "app/views/windows/WindowLoading.h"
#include "platform/core/Logger.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/HVStaticMethods.h"

#include <QPainter>
#include <QWidget>

namespace hvapp {

namespace {

constexpr int kColumnWidth = 176;
constexpr int kLeft = 24;
// Below the background's top band.
constexpr int kTop = 56;
// Each row as tall as its tallest sample: the drive-strip scheme is 105 high.
constexpr int kRowHeights[BoilerplateButtons::kRowCount] = {44, 44, 117, 41, 44, 48, 36};
// Repeats the entries of kRowHeights by hand, so a changed row height must be changed here too.
// The rows add up to 374, which puts the segments at 56 + 374 + 12 = 442 and makes the window 490
// high.
constexpr int kSegmentsTop = kTop + 44 + 44 + 117 + 41 + 44 + 48 + 36 + 12;
constexpr int kCatalogueWindowWidth = kLeft * 2 + kColumnWidth * BoilerplateButtons::kStateCount;
constexpr int kCatalogueWindowHeight = kSegmentsTop + 24 + 24;

// Indexed by the State and Row values, so the order must follow those enums. The first entries of
// both tables give "normalBlueButton".
const char *const kStateNames[] = {"normal", "disabled", "pressed", "default", "focus", "defaultFocus", "rollover"};
const char *const kRowNames[] = {"Blue", "Gray", "EcoSystem", "Tab", "Tertiary", "Info", "LightGray"};

QString catalogueText(const char *key)
{
    return platform::ui::MainBundle::localizedString(QString::fromLatin1(key));
}


} // namespace

// The "BoilerplateButtons" interface: the window and its outlets, placed y-down in a grid of
// states (columns) and rows.
struct BoilerplateButtonsOutlets {
    static void build(QObject *owner)
    {
        auto *c = qobject_cast<BoilerplateButtons *>(owner);
        // An owner of another type, or a null one, gets no window.
        if (!c)
            return;
        auto *window = new SampleBackground;
        window->setWindowTitle(QStringLiteral("BoilerplateButtons"));
        window->resize(kCatalogueWindowWidth, kCatalogueWindowHeight);
        // The samples and segments below are children of this window. The controller's pointers to
        // them are borrowed and become invalid once the window is deleted.
        c->_window = window;
        int y = kTop;
        for (int row = 0; row < BoilerplateButtons::kRowCount; ++row) {
            for (int state = 0; state < BoilerplateButtons::kStateCount; ++state) {
                auto *button = new hvui::GradButton(window);
                button->setObjectName(BoilerplateButtons::sampleName(BoilerplateButtons::State(state), BoilerplateButtons::Row(row)));
                // The same frame for each sample, 124 wide in a 176 column, which leaves a gap of
                // 52. Taller schemes rely on the row heights for their room.
                button->setGeometry(kLeft + state * kColumnWidth, y, 124, 32);
                c->_samples[size_t(row)][size_t(state)] = button;
            }
            y += kRowHeights[row];
        }
        const char *const segmentNames[] = {"fSegmentControl", "disabledSegmentControl", "focusSegmentControl",
                                            "rolloverSegmentControl"};
        for (int i = 0; i < 4; ++i) {
            auto *control = new SegmentControl(QRect(kLeft + i * 300, kSegmentsTop, 200, 24), window);
            control->setObjectName(QString::fromLatin1(segmentNames[i]));
            c->_segments[size_t(i)] = control;
        }
    }
};

namespace {
// The initializer is there for its side effect: the interface is registered before create() looks
// it up by name.
const bool kBoilerplateButtonsRegistered = [] {
    BoilerplateButtons::registerInterface();
    return true;
}();
} // namespace

QString BoilerplateButtons::sampleName(State state, Row row)
{
    return QString::fromLatin1(kStateNames[state]) + QString::fromLatin1(kRowNames[row]) + QStringLiteral("Button");
}

void BoilerplateButtons::registerInterface()
{
    platform::ui::InterfaceRegistry::instance().registerInterface(QStringLiteral("BoilerplateButtons"),
                                                                  &BoilerplateButtonsOutlets::build);
}

std::unique_ptr<BoilerplateButtons> BoilerplateButtons::create()
{
    (void)kBoilerplateButtonsRegistered;
    std::unique_ptr<BoilerplateButtons> controller(new BoilerplateButtons);
    // The window is passed as a function because it does not exist until the interface has been
    // built. On failure the controller is destroyed on return, and null tells the caller that
    // there is no window.
    if (!loadWindowInterface(QStringLiteral("BoilerplateButtons"), controller.get(), [&] { return controller->_window; },
                             QStringLiteral("BoilerplateButtons.xib not loaded!")))
        return nullptr;
    // Styled before it is shown, so the bare samples do not appear on screen.
    controller->awakeFromNib();
    showInFront(controller->_window);
    return controller;
}

BoilerplateButtons::~BoilerplateButtons()
{
    // Takes the sample buttons and segment controls with it, as they are its children.
    delete _window;
}

void BoilerplateButtons::awakeFromNib()
{
    for (Row row : {Blue, Gray, EcoSystem, Tab, Tertiary, Info})
        setUpRow(row);
    setUpSegments();
    setUpRow(LightGray);
}

void BoilerplateButtons::setUpRow(Row row)
{
    // How a row's sample differs in one state. onCell sets the scheme on the cell directly instead
    // of through the button, and a null titleKey stands for the fixed text "Device Name".
    struct Look {
        int scheme;
        bool onCell;
        const char *titleKey;
        float fontSize; // 0: the kit's
        bool shadow;
    };
    // One title per state, in the order of the columns. With just the normal and rollover tabs
    // left visible, the window shows the first and the last title.
    const char *const tabTitles[] = {"GENERIC_TAB_HOME",  "GENERIC_TAB_BACKUP",   "GENERIC_TAB_RETRIEVE", "GENERIC_TAB_SETTINGS",
                                     "GENERIC_TAB_BACKUP", "GENERIC_TAB_RETRIEVE", "GENERIC_TAB_SETTINGS"};
    for (int s = 0; s < kStateCount; ++s) {
        const State state = State(s);
        hvui::GradButton *button = _samples[row][s];
        // Comes first, so the settings below are applied on top of whatever it prepares.
        hvui::HVStaticMethods::prepareButton(button);
        Look look{};
        switch (row) {
        case Blue: look = {2, state == Rollover, "GENERIC_LABEL_BACKUP", 14, true}; break;
        case Gray: look = {1, false, "GENERIC_LABEL_BACKUP", 14, true}; break;
        case EcoSystem: look = {27, false, nullptr, 0, state == Focus}; break;
        case Tab: look = {25, state == Rollover, tabTitles[s], 12, false}; break;
        case Tertiary: look = {3, false, "GENERIC_LABEL_BACKUP", 14, true}; break;
        case Info: look = {4, false, "GENERIC_LABEL_BACKUP", 14, true}; break;
        case LightGray: look = {5, false, "GENERIC_LABEL_BACKUP", 0, state == Focus}; break;
        default: break;
        }
        // The light grey scheme only on the samples that stay visible and the rollover one.
        const bool lightGrayScheme = row != LightGray || state == Normal || state == Pressed || state == Rollover;
        if (lightGrayScheme) {
            if (look.onCell)
                button->cell()->setFScheme(look.scheme);
            else
                button->setFScheme(look.scheme);
        }
        button->setText(look.titleKey ? catalogueText(look.titleKey) : QStringLiteral("Device Name"));
        button->setFShadowFlag(look.shadow);
        // Zero is skipped, not passed on, so these samples keep the size they already have.
        if (look.fontSize > 0)
            button->cell()->setFFontSize(look.fontSize);
        // Fitted after the title and font are set, as its size depends on them. This one sample
        // may therefore differ from the 124 by 32 frame given in the build.
        if (row == Blue && state == Normal)
            button->sizeToFit();
        if (row == Tab)
            button->setFDisablePressFlag(true);

        if (row == EcoSystem && state == Disabled) {
            // The disabled drive sample shows the selection look instead.
            button->setFSelectionImage(hvui::GradientButtonCell::namedImage(QStringLiteral("Roamcase_Better_glow")));
            button->enableFSelectionState(true);
        } else if (row == LightGray && state == Disabled) {
            // Hidden, and given no state.
        } else {
            // Normal falls to the default branch and is left as it is. Default and focus are
            // separate flags, which is how DefaultFocus can set both.
            switch (state) {
            case Disabled: button->enableState(1); break;
            case Pressed: button->enableState(2); break;
            case Default: button->setFDefaultFlag(true); break;
            case Focus: button->setFFocusFlag(true); break;
            case DefaultFocus:
                button->setFDefaultFlag(true);
                button->setFFocusFlag(true);
                break;
            case Rollover: button->enableRolloverState(true); break;
            default: break;
            }
        }
        if (row == Tab && state != Normal && state != Rollover)
            button->hide();
        // Narrower than the scheme test above: the rollover sample receives the light grey scheme
        // and is hidden all the same.
        if (row == LightGray && state != Normal && state != Pressed)
            button->hide();
    }
}

void BoilerplateButtons::setUpSegments()
{
    for (SegmentControl *control : _segments) {
        control->setTitle(catalogueText("GENERIC_BUTTON_CAPACITY"), 0);
        control->setTitle(catalogueText("GENERIC_BUTTON_BACKUP"), 1);
        // A two-segment control ignores the third title.
        control->setTitle(catalogueText("GENERIC_BUTTON_BACKUP"), 2);
    }
}

} // namespace hvapp
