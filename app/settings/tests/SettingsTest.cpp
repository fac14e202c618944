// The drive information text of the settings screens, and the page handlers on a host of the
// test's own.

#include "app/settings/DriveInformationText.h"
#include "app/settings/SettingsPages.h"
#include "app/shell/base/BaseWindowController.h"

#include "platform/ui/MainBundle.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "uikit/HVStaticMethods.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <map>

using namespace hvapp;

namespace {

// Checks the text that describes a drive and the switching between settings pages. The text tests
// call plain functions and compare exact strings. The switching tests put the software, drive and
// password handlers on one shared PagesHost, send all of them the same state number and read back
// what the host noted and which views are visible. The selected settings are static in
// BaseWindowController and outlive a test, so the fixture sets both to 0 before each one.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::ensureWidgetApplication();
        // Localized strings come from this folder, so it has to be set before a test asks for a
        // label.
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        BaseWindowController::setSharedSelectedSoftwareSetting(0);
        BaseWindowController::setSharedSelectedDeviceSetting(0);
    }
};

TEST_F(SettingsTest, FirmwareRevisionKeepsItsFourCharacterForm)
{
    // The rows fit one form: hexadecimal with at least two digits, padded with spaces to four
    // places, then a point after the first character. So 0x5 becomes "  05" and then " . 05", and
    // 0xABCDE, already longer than four, gives "A.BCDE".
    const struct {
        long long version;
        const char *text;
    } rows[] = {
        {0x1034, "1.034"},
        {0x107, " .107"}, // five characters: the padding space comes first
        {0x5, " . 05"},   // at least two digits
        {0xABCDE, "A.BCDE"},
        {0, " . 00"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(firmwareRevisionText(row.version), QString::fromLatin1(row.text)) << std::hex << row.version;
}

TEST_F(SettingsTest, DriveSizeAdds650MiBAndNeverOverflows)
{
    // 650 x 1048576 = 681574400 is added even to a capacity of 0. A negative capacity counts as 0,
    // and one too large for 64 bits gives the largest value instead of wrapping.
    EXPECT_EQ(displayedDriveSize(0), 681574400u);
    EXPECT_EQ(displayedDriveSize(1000204886016.0), 1000886460416u);
    EXPECT_EQ(displayedDriveSize(-5e9), 681574400u);
    EXPECT_EQ(displayedDriveSize(1e30), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(SettingsTest, DriveTextHasFiveLinesInOrderAndKeepsDriveTextsAsTheyAre)
{
    const DriveRecord record(QVariantMap{{QStringLiteral("productid"), QStringLiteral("0x0000")},
                                         {QStringLiteral("deviceSerialNumber"), QStringLiteral("<b>SN&1</b>")},
                                         {QStringLiteral("deviceCapacity"), 0},
                                         {QStringLiteral("deviceFirmwareVersion"), 0x107}});
    const QStringList lines = driveInformationText(record).split(u'\n');
    // Asserted, because the lines are read by index below.
    ASSERT_EQ(lines.size(), 5) << driveInformationText(record).toStdString();
    // The label up to its "%@" placeholder, so the expected line is the label followed by the
    // value.
    const auto key = [](const char *name) {
        return platform::ui::MainBundle::localizedString(QString::fromLatin1(name)).section(QStringLiteral("%@"), 0, 0);
    };
    EXPECT_TRUE(lines[0].startsWith(key("SETTINGS_LABEL_PRODUCTNAME"))) << lines[0].toStdString();
    // With an empty label the next comparison would pass on the serial number alone.
    EXPECT_FALSE(key("SETTINGS_LABEL_SERIALNUMBER").isEmpty());
    // The serial number stands in the line with its tags and ampersand unescaped, so whoever
    // displays the text must treat it as plain.
    EXPECT_EQ(lines[1], key("SETTINGS_LABEL_SERIALNUMBER") + QStringLiteral("<b>SN&1</b>"));
    EXPECT_EQ(lines[2], key("SETTINGS_LABEL_SIZEOFDRIVE") + hvui::HVStaticMethods::humanReadableSizeOfBytes(681574400u, false));
    EXPECT_EQ(lines[3], key("SETTINGS_LABEL_FIRMWAREREVISION") + QStringLiteral(" .107"));
    EXPECT_EQ(lines[4], key("SETTINGS_LABEL_OSOFATTACHEDPC") + hvui::HVStaticMethods::operatingSystemWithPrefix());
}

// A window of the test's own with every page as a plain widget.
class PagesHost final : public SettingsHost {
public:
    PagesHost()
    {
        // Relies on the pages being numbered without gaps from 0 to SleepTimer. A page added
        // behind SleepTimer would get no view here, and settingsPageView would throw for it.
        for (int page = 0; page <= int(SettingsPage::SleepTimer); ++page) {
            auto *view = new QWidget(&window);
            view->hide();
            views[SettingsPage(page)] = view;
        }
        // isVisible() is false for a child of a hidden window, so the window has to be shown. The
        // views stay hidden because each was hidden explicitly.
        window.show();
    }
    QWidget *settingsPageView(SettingsPage page) const override { return views.at(page); }
    // Notes the request without running a swap, so any change in visibility comes from the
    // handlers themselves.
    void swapViews(QWidget *page) override { swapped.append(page); }
    bool pageSwapIsRunning() const override { return swapRunning; }
    void setSoftwareSelectedButton(int index) override { softwareButton = index; }
    void setHardwareSelectedButton(int index) override { hardwareButton = index; }
    void setGuidanceText(const QString &) override {}

    QList<SettingsPage> shownPages() const
    {
        QList<SettingsPage> shown;
        for (const auto &[page, view] : views)
            if (view->isVisible())
                shown.append(page);
        return shown;
    }

    QWidget window;
    std::map<SettingsPage, QWidget *> views;
    QList<QWidget *> swapped;
    bool swapRunning = false;
    int softwareButton = -1;
    int hardwareButton = -1;
};

TEST_F(SettingsTest, EachHandlerBringsInItsPageAlone)
{
    // Two states lead to the set page: 20, the gate, leaves device setting 5, and 11 leaves 12.
    // The button is 1 for both.
    const struct {
        int state;
        SettingsPage page;
        int button;
        int software; // the selected settings afterwards (-1: not this column's)
        int device;
    } rows[] = {
        {5, SettingsPage::Depth, 0, 1, -1},        {6, SettingsPage::Throttling, 1, 10, -1},
        {7, SettingsPage::Folder, 2, 2, -1},       {8, SettingsPage::Preferences, 3, 3, -1},
        {10, SettingsPage::Label, 0, -1, 4},       {12, SettingsPage::Register, 2, -1, 6},
        {13, SettingsPage::Diagnostics, 3, -1, 7}, {14, SettingsPage::SleepTimer, 4, -1, kSleepTimerDeviceSetting},
        {15, SettingsPage::Erase, 5, -1, 8},       {20, SettingsPage::SetSecurity, 1, -1, 5},
        {25, SettingsPage::HideVCD, 6, -1, 11},    {11, SettingsPage::SetSecurity, 1, -1, 12},
        {19, SettingsPage::ChangeSecurity, 1, -1, 13},
    };
    PagesHost host;
    SoftwareSettingsPages software(host);
    DriveSettingsPages drive(host);
    PasswordSettingsPages password(host);
    // Every page shown first: bringing one in hides the others of its column.
    for (auto &[page, view] : host.views)
        view->show();
    for (const auto &row : rows) {
        // Shown again for each row, so that a page hidden afterwards was hidden by this row's
        // state.
        for (auto &[page, view] : host.views)
            view->show();
        host.swapped.clear();
        // Each state goes to all three handlers. Exactly one swap shows that one of them took it
        // and the other two left it alone.
        software.doSoftwareSettings(row.state);
        drive.doHardwareSettings(row.state);
        password.doPasswordSettings(row.state);
        ASSERT_EQ(host.swapped.size(), 1) << "state " << row.state;
        EXPECT_EQ(host.swapped.front(), host.views.at(row.page)) << "state " << row.state;
        const bool softwareColumn = row.software >= 0;
        for (const auto &[page, view] : host.views) {
            // Pages up to Preferences form the software column and the rest the drive column.
            // Pages of the other column aren't checked, as a handler hides just those of its own.
            const bool inColumn = (int(page) <= int(SettingsPage::Preferences)) == softwareColumn;
            if (inColumn)
                EXPECT_EQ(view->isVisible(), page == row.page) << "state " << row.state << " page " << int(page);
        }
        EXPECT_EQ(softwareColumn ? host.softwareButton : host.hardwareButton, row.button) << "state " << row.state;
        if (softwareColumn)
            EXPECT_EQ(BaseWindowController::sharedSelectedSoftwareSetting(), row.software) << "state " << row.state;
        else
            EXPECT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), row.device) << "state " << row.state;
    }
}

TEST_F(SettingsTest, RequestsDuringASwapAndOtherStatesDoNothing)
{
    PagesHost host;
    SoftwareSettingsPages software(host);
    DriveSettingsPages drive(host);
    PasswordSettingsPages password(host);
    // With a swap under way a request is dropped, not queued: no page appears and the selected
    // setting stays 0.
    host.swapRunning = true;
    software.doSoftwareSettings(5);
    drive.doHardwareSettings(10);
    EXPECT_TRUE(host.swapped.isEmpty());
    EXPECT_TRUE(host.shownPages().isEmpty());
    EXPECT_EQ(BaseWindowController::sharedSelectedSoftwareSetting(), 0);
    host.swapRunning = false;
    // None of these numbers is in the table of the test above, so all three handlers must ignore
    // them, negative and large ones included.
    for (int state : {0, 1, 2, 3, 4, 9, 16, 18, 26, -1, 40}) {
        software.doSoftwareSettings(state);
        drive.doHardwareSettings(state);
        password.doPasswordSettings(state);
    }
    EXPECT_TRUE(host.swapped.isEmpty());
    EXPECT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), 0);
}

} // namespace
