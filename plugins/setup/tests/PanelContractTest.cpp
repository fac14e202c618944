// The contract every panel keeps, as a table over the kinds and their add, change and reattach
// controllers, each shown in the set-up window.
#include "plugins/setup/tests/SetupPanelsTestSupport.h"

#include "engine/destinations/TLDeviceSettingsProtocol.h"

#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;
using setuptest::Kind;
using Sequence = TLDeviceSetupWindow::Sequence;

namespace {

// Puts each of the four panel kinds through the three sequences in a shown window, starting from
// entries that suit the kind. One test writes through setDeviceSettings() and the other through
// the fields, and both read back with deviceSettings(). They compare whole dictionaries, so a
// change to an unrelated key is noticed too. An alert has to be taken after each validation so
// that it is not mistaken for the next one's.
const QString kVersionsAlert = u"Invalid versions. | Invalid number of versions. Please enter a number between 1 and 20."_s;

struct Step {
    Kind kind;
    Sequence sequence;
};

QString stepName(const Step &step)
{
    // Indexed by the enumerator's number, so the order here must match Sequence values 0, 1 and 2.
    // A new sequence needs a name here, or the index runs past the end.
    const char *names[] = {"add", "change", "reattach"};
    return setuptest::kindName(step.kind) + u"-"_s + QLatin1String(names[static_cast<int>(step.sequence)]);
}

// Four kinds times three sequences give 12 steps, grouped by kind.
std::vector<Step> allSteps()
{
    std::vector<Step> steps;
    for (Kind kind : {Kind::External, Kind::Internal, Kind::Ftp, Kind::Online})
        for (Sequence sequence : {Sequence::Add, Sequence::Change, Sequence::Reattach})
            steps.push_back({kind, sequence});
    return steps;
}

// Entries that pass every check but the later ones of the kind (the folder need not exist).
QVariantMap passingEntries(Kind kind)
{
    // There is no default case, so a compiler can warn when a new Kind is not handled; the return
    // after the switch covers values outside the enumeration.
    switch (kind) {
    case Kind::External:
    case Kind::Internal: return setuptest::entries({{u"destinationDirectory"_s, u"/nonexistent/Backups"_s}});
    case Kind::Ftp:
        return setuptest::entries({{u"host"_s, u"127.0.0.1:1"_s}, {u"userName"_s, u"ann"_s}, {u"password"_s, u""_s}});
    case Kind::Online:
        // The domain goes with the user name because the online controller raises on a user name
        // whose domain it does not know.
        return setuptest::entries({{u"host"_s, u"disk.example"_s}, {u"userDomain"_s, u"D"_s}, {u"userName"_s, u"D/ann"_s}});
    }
    return {};
}

class PanelContractTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!setuptest::hasDisplay())
            GTEST_SKIP() << "no X server";
    }
};

} // namespace

TEST_F(PanelContractTest, SettingsRoundTripAndOnlyTheGivenKeysChangeTheFields)
{
    for (const Step &step : allSteps()) {
        SCOPED_TRACE(qPrintable(stepName(step)));
        setuptest::ShownWindow shown(setuptest::panel(step.kind), step.sequence, passingEntries(step.kind));
        TLDeviceSettingsProtocol *controller = shown.controller();
        ASSERT_NE(controller, nullptr);
        const QVariantMap before = controller->deviceSettings();
        EXPECT_EQ(before.value(u"numberOfVersions"_s), 3);
        EXPECT_EQ(before.value(u"keepUpVersions"_s), 1);
        // The creator is the user and group running the test process, so the expected numbers are
        // read at run time.
        EXPECT_EQ(before.value(u"creatorUID"_s), static_cast<int>(::getuid()));
        EXPECT_EQ(before.value(u"creatorGID"_s), static_cast<int>(::getgid()));
        EXPECT_FALSE(before.contains(u"classId"_s));
        // Only the Add controller writes the path-component key.
        EXPECT_EQ(before.contains(u"doNotUseTolvanePathComponent"_s), step.sequence == Sequence::Add);
        if (step.sequence == Sequence::Add)
            EXPECT_EQ(before.value(u"doNotUseTolvanePathComponent"_s), true);

        // setDeviceSettings() merges: an empty dictionary changes nothing, and one holding only
        // the number of versions replaces that value and keeps the rest of the snapshot.
        controller->setDeviceSettings({});
        EXPECT_EQ(controller->deviceSettings(), before);
        controller->setDeviceSettings({{u"numberOfVersions"_s, 7}});
        QVariantMap expected = before;
        expected.insert(u"numberOfVersions"_s, 7);
        EXPECT_EQ(controller->deviceSettings(), expected);

        // An empty folder is "" in the dictionary, not a missing key.
        shown.field("folderField")->clear();
        const QVariantMap cleared = controller->deviceSettings();
        ASSERT_TRUE(cleared.contains(u"destinationDirectory"_s));
        EXPECT_EQ(cleared.value(u"destinationDirectory"_s).toString(), u""_s);
        // The type is checked as well, because toString() also gives an empty string for a null
        // variant.
        EXPECT_EQ(cleared.value(u"destinationDirectory"_s).typeId(), QMetaType::QString);
    }
}

TEST_F(PanelContractTest, TheNumberOfVersionsIsCheckedOnlyWhileVersionsAreKept)
{
    struct Entry { bool keep; QString number; bool refused; };
    // 0 and 21 lie just outside the allowed range, 1 and 20 on its edges. The last three entries
    // would be refused if the box were checked, so they show that clearing it turns the check off.
    const Entry table[] = {
        {true, u"0"_s, true}, {true, u"21"_s, true}, {true, u"abc"_s, true}, {true, u"-3"_s, true},
        {true, u"1"_s, false}, {true, u"20"_s, false},
        {false, u"0"_s, false}, {false, u"abc"_s, false}, {false, u"999"_s, false},
    };
    for (const Step &step : allSteps()) {
        SCOPED_TRACE(qPrintable(stepName(step)));
        setuptest::ShownWindow shown(setuptest::panel(step.kind), step.sequence, passingEntries(step.kind));
        TLDeviceSettingsProtocol *controller = shown.controller();
        ASSERT_NE(controller, nullptr);
        for (const Entry &entry : table) {
            SCOPED_TRACE(qPrintable(entry.number + (entry.keep ? u" kept"_s : u" not kept"_s)));
            // One window serves all nine entries, so both controls are set every time and nothing
            // is left from the entry before.
            shown.field<QCheckBox>("keepUpVersionsBox")->setChecked(entry.keep);
            shown.field("numberOfVersionsField")->setText(entry.number);
            // Taken after the fields are set and before validation, so a later difference can only
            // come from validateSettings().
            const QVariantMap fields = controller->deviceSettings();
            const bool passed = controller->validateSettings();
            const QString alert = shown.takeAlert();
            if (entry.refused) {
                EXPECT_FALSE(passed);
                EXPECT_EQ(alert, kVersionsAlert);
            } else {
                EXPECT_NE(alert, kVersionsAlert);
                // An accepted number can still meet a later refusal, such as a missing folder or a
                // host that does not answer. Hence the test only asks that the alert is a
                // different one, and that an alert appears exactly when validation fails.
                EXPECT_EQ(passed, alert.isEmpty());
            }
            // A refusal changes no field.
            EXPECT_EQ(controller->deviceSettings(), fields);
        }
    }
}
