// The main window's tabs, their title on the tab header, and the settings pages' fade.

#include "app/mainwindow/FrontParlorController.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/mainwindow/FrontParlorView.h"
#include "app/mainwindow/categorytable/DirectoryView.h"
#include "app/views/controls/TabView.h"
#include "platform/ui/SystemSound.h"
#include "uikit/GradButton.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>

namespace hvapp {

namespace {

// The tab a sender names: a kit button's or the drive inventory's tag; -1 for another sender.
int tagOf(QObject *sender)
{
    if (auto *button = qobject_cast<hvui::GradButton *>(sender))
        return button->tag();
    if (auto *inventory = qobject_cast<EcoSystemController *>(sender))
        return inventory->tag();
    // -1 fails the range check in selectTab, so an unknown sender leaves the tabs as they are.
    return -1;
}

// Selects the text of a field and gives it the keyboard focus.
void selectTextOf(QWidget *widget)
{
    if (!widget)
        return;
    // Qt selects a line edit's text by itself when Tab brings the focus, but not for this focus
    // reason, so the selection is made explicitly below.
    widget->setFocus(Qt::OtherFocusReason);
    if (auto *field = qobject_cast<QLineEdit *>(widget))
        field->selectAll();
    else if (auto *label = qobject_cast<QLabel *>(widget))
        label->setSelection(0, int(label->text().size()));
}

} // namespace

// Turns the sender into a tab number and switches to it if the drive allows. Tabs 0 and 3 open
// without a drive; 1 and 2 need an item saved in the inventory whose volume is still mounted.
void FrontParlorController::selectTab(QObject *sender)
{
    const int t = tagOf(sender);
    if (t < 0 || t > 3)
        return;
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    const bool homeOrSettings = t == 0 || t == 3;
    // The refusal comes before selectTabIndex, so with no saved item a press on tab 2 plays the
    // sound and leaves the selected tab, the hidden button and the title unchanged.
    if (!homeOrSettings && (!inventory.fSavedItem() || !inventory.savedButtonVolumeStillMounted())) {
        platform::ui::SystemSound::play(QStringLiteral("Frog"));
        return;
    }
    selectTabIndex(t);
    if (fDirectoryView)
        fDirectoryView->syncDestinationGaugeElementsWithTableState();
    if (EcoSystemView *strip = inventory.fEcoSystemView())
        strip->update();
    if (BWCCat_Tolvane::usingTiger())
        resetGaugeTrackingRects();
}

// True only while tab 2, the one fRetrieveTabButton stands for, is selected in a visible and
// active window. The null test comes first because the controller may have no window yet.
bool FrontParlorController::retrieveScreenInFront() const
{
    return window() && window()->isVisible() && window()->isActiveWindow() && _fSelectedTab == 2;
}

// Brings the window forward first, then passes the tab's own button to selectTab, so the drive
// checks there apply as for a press. If they refuse, the window is in front but still on its
// former tab.
void FrontParlorController::openRetrieveScreen()
{
    if (!window())
        return;
    window()->show();
    window()->raise();
    window()->activateWindow();
    hvui::GradButton *retrieve = _tabButtons[2];
    if (_fSelectedTab != 2 && retrieve && !retrieve->fDisabledFlag())
        selectTab(retrieve);
}

// Switches without any check of the drive; selectTab does that beforehand. The layout comes first,
// so _fSelectedTab already holds the new tab when doStateChange runs.
void FrontParlorController::selectTabIndex(int t)
{
    layOutSelectedTab(t);
    doStateChange(t);
}

// The tab number is held in three places, the controller, the tab view and the inventory, and they
// are set together here so that they agree.
void FrontParlorController::layOutSelectedTab(int t)
{
    setFSelectedTab(t);
    _fTabView->setFSelectedTab(t);
    EcoSystemController::sharedEcoSystemController().setFFrontParlorTab(t);
    // The selected tab is drawn by the header; the other three buttons show.
    for (hvui::GradButton *button : _tabButtons) {
        if (!button)
            continue;
        // Showing before hiding brings back the button hidden by the last switch: going from tab 0
        // to 2 shows button 0 again and hides button 2.
        button->show();
        if (button->tag() == t)
            button->hide();
    }
    placeTitle(t);
}

// The label only measures the title and stays hidden; the tab view gets the resulting rectangle
// and the text.
void FrontParlorController::placeTitle(int t)
{
    auto *tabLabel = outlet<QLabel>(QStringLiteral("fTabLabel"));
    if (!tabLabel || t < 0 || t >= _fTabLabelArray.size())
        return;
    QFont font(QStringLiteral("Helvetica"));
    font.setBold(true);
    font.setPixelSize(12);
    tabLabel->setFont(font);
    tabLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tabLabel->setTextFormat(Qt::PlainText);
    tabLabel->setText(_fTabLabelArray.at(t));
    // Must follow the font and the text, since the width and height read below come from this
    // call.
    tabLabel->adjustSize();
    tabLabel->hide();
    const double w = tabLabel->width();
    const double h = tabLabel->height();
    const double H = _fTabView->height();
    // Tabs are 132 apart starting at x 66, and the title is centred 64 into its tab. For t = 2 and
    // w = 60 that gives 66 + 264 + 64 - 30 = 364; a view 700 high puts y at 664.
    _fTabView->setFTabRect(platform::ui::CGRect(66 + 132 * t + 64 - w / 2, H - 36, w, h));
    _fTabView->setFTabTitle(_fTabLabelArray.at(t));
}

// Leaves the selection alone. A disabled retrieve button also keeps openRetrieveScreen from
// changing the tab.
void FrontParlorController::enableTabButtons(bool enable)
{
    for (hvui::GradButton *button : {fHomeTabButton(), fSettingsTabButton(), fBackupTabButton(), fRetrieveTabButton()}) {
        if (!button)
            continue;
        button->setFDisabledFlag(!enable);
        button->update();
    }
}

void FrontParlorController::swapViews(QWidget *page)
{
    if (!page)
        return;
    _fDoAnimDraw = true;
    auto *effect = new QGraphicsOpacityEffect(page);
    // Transparent before it is installed, so the page is not painted opaque ahead of the fade.
    effect->setOpacity(0.0);
    page->setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(500);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InQuad);
    QPointer<QWidget> guardedPage(page);
    connect(animation, &QPropertyAnimation::finished, this, [this, guardedPage] {
        // The page is drawn as it is once faded in.
        if (guardedPage)
            guardedPage->setGraphicsEffect(nullptr);
        animationDidReachProgressMark();
    });
    // A finished animation is kept alive by start()'s default policy, so it is deleted here at the
    // next swap. One stopped part way does not emit finished, so animationDidReachProgressMark
    // does not run for it.
    if (_theAnimation) {
        _theAnimation->stop();
        _theAnimation->deleteLater();
    }
    _theAnimation = animation;
    animation->start();
}

namespace {

// The column's current page button pressed (2) and on, the others normal (0x20) and off.
void highlightColumn(const QList<hvui::GradButton *> &column, int index)
{
    // The index is a place in the list, and a missing button still keeps its place. An index
    // outside the list turns every button off.
    for (int i = 0; i < column.size(); ++i) {
        hvui::GradButton *button = column.at(i);
        if (!button)
            continue;
        button->setCheckable(true);
        button->setChecked(i == index);
        button->enableState(i == index ? 2 : 0x20);
        button->update();
    }
}

} // namespace

void FrontParlorController::setSoftwareSettingsSelectedButton(int index)
{
    highlightColumn({outlet<hvui::GradButton>(QStringLiteral("fSysSettingsDepthButton")),
                     outlet<hvui::GradButton>(QStringLiteral("fSysSettingsThrottlingButton")),
                     outlet<hvui::GradButton>(QStringLiteral("fSysSettingsFolderButton")),
                     outlet<hvui::GradButton>(QStringLiteral("fSysSettingsPrefsButton"))},
                    index);
}

void FrontParlorController::setDeviceSettingsSelectedButton(int index)
{
    highlightColumn({outlet<hvui::GradButton>(QStringLiteral("_deviceSettingsBtnLabel")),
                     outlet<hvui::GradButton>(QStringLiteral("_deviceSettingsBtnSecurity")),
                     outlet<hvui::GradButton>(QStringLiteral("_deviceSettingsBtnRegister")),
                     outlet<hvui::GradButton>(QStringLiteral("_deviceSettingsBtnDiagnostics")),
                     outlet<hvui::GradButton>(QStringLiteral("_deviceSettingsBtnSleepTime")),
                     outlet<hvui::GradButton>(QStringLiteral("_deviceSettingsBtnDriveErase")),
                     outlet<hvui::GradButton>(QStringLiteral("_deviceSettingsBtnHideVCD"))},
                    index);
}

// Runs when a page's fade ends: puts both columns' highlights back from the stored indices, then
// focuses the open page's first entry field. Settings not listed below leave the focus where it
// is.
void FrontParlorController::animationDidReachProgressMark()
{
    _fDoAnimDraw = false;
    setSoftwareSettingsSelectedButton(_softwareSelectedButton);
    setDeviceSettingsSelectedButton(_hardwareSelectedButton);
    switch (sharedSelectedSoftwareSetting()) {
    case 1: selectTextOf(outlet(QStringLiteral("fDepthTF"))); break;
    case 2: selectTextOf(outlet(QStringLiteral("fRestorePathTF"))); break;
    default: break;
    }
    switch (sharedSelectedDeviceSetting()) {
    case 4: selectTextOf(fEnterLabelTextField); break;
    case 6: selectTextOf(outlet(QStringLiteral("fRegisterFirstNameTextField"))); break;
    case 12: selectTextOf(outlet(QStringLiteral("fSetSecurityEnterPasswordTF"))); break;
    case 13: selectTextOf(outlet(QStringLiteral("fChangeSecurityEnterOldPasswordTF"))); break;
    default: break;
    }
}

} // namespace hvapp
