/*
 * Drives the rule editor against the process-wide logger and checks what its edits do there, what
 * lands on disk and what happens without its interface file. The fixture empties the logger before
 * and after each test and adds a counting channel, so a rule's effect shows as a message that does
 * or does not raise the count. Edits go in by value, column key and row, and the results are read
 * back from the logger, the table model or a second editor on the same folder.
 */
#include "logkit/FRConfiguratorView.h"

#include "logkit/FRLogger.h"

#include "platform/plist/PropertyList.h"
#include "platform/ui/InterfaceRegistry.h"

#include "testsupport/ImageExpectations.h"
#include "testsupport/TempDirTest.h"

#include <QFileInfo>
#include <QTableView>

#include <gtest/gtest.h>

#include <sys/stat.h>

using ferrow::FRConfiguratorView;
using ferrow::FRLogger;

namespace {

class RecordingRuleChannel : public ferrow::FRLoggerChannel {
public:
    // A plain int is enough, since this file logs from the test's own thread only.
    int count = 0;
    void logMessage(const QString &, const QString &, std::uint32_t, const ferrow::LogOrigin &, const QString &, std::int32_t) override
    {
        ++count;
    }
};

class FRConfiguratorViewTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        // The logger outlives each test, so channels and rules left by an earlier one would change
        // the count.
        FRLogger::instance().removeAllChannels();
        FRLogger::instance().clearConfiguration();
        FRLogger::instance().addChannel(channel);
    }
    void TearDown() override
    {
        FRLogger::instance().removeAllChannels();
        FRLogger::instance().clearConfiguration();
        TempDirTest::TearDown();
    }
    // Whether a level-0 message from HVRestoreController::restore gets through.
    bool restoreMessagePasses()
    {
        // Comparing with the count before the call lets one test ask repeatedly without resetting
        // the channel.
        const int before = channel->count;
        ferrow::ferrowLog(0, 1, "r.cpp", ferrow::LogOrigin{QStringLiteral("HVRestoreController"), false, QStringLiteral("restore")},
                          QStringLiteral("m"));
        return channel->count > before;
    }

    std::shared_ptr<RecordingRuleChannel> channel = std::make_shared<RecordingRuleChannel>();
};

} // namespace

// Adding, editing and removing act on the logger at once; with no folder no archive is written.
TEST_F(FRConfiguratorViewTest, EditsReachTheLoggerAtOnce)
{
    FRConfiguratorView view;
    ASSERT_NE(view.tableView(), nullptr) << "the interface file's table";
    view.addExpression();
    // A new rule starts at level 0 with the column keys themselves as patterns. Anchored at both
    // ends, "class" does not match "HVRestoreController", so the message still passes.
    EXPECT_EQ(FRLogger::instance().regEx(), QStringLiteral("(^0~(class)~(selector)$)"));
    EXPECT_TRUE(restoreMessagePasses());
    EXPECT_TRUE(view.setObjectValue(QStringLiteral("HVRestoreController"), QStringLiteral("class"), 0));
    EXPECT_TRUE(view.setObjectValue(QStringLiteral("restore"), QStringLiteral("selector"), 0));
    // The rule now covers level 0, this class and this selector, which is exactly what the helper
    // logs.
    EXPECT_FALSE(restoreMessagePasses());
    EXPECT_EQ(view.tableView()->model()->data(view.tableView()->model()->index(0, 0)).toString(), QStringLiteral("HVRestoreController"));

    EXPECT_FALSE(view.setObjectValue(QStringLiteral("two"), QStringLiteral("level"), 0)) << "a level must be a number";
    // The refused edit leaves the level at its earlier 0.
    EXPECT_EQ(view.objectValue(0, QStringLiteral("level")).toInt(), 0);
    EXPECT_TRUE(view.setObjectValue(QStringLiteral("1"), QStringLiteral("level"), 0));
    EXPECT_TRUE(restoreMessagePasses()) << "the rule now silences level 1 only";
    EXPECT_FALSE(view.archive()) << "no folder, no archive";

    // One bad pattern typed in the editor is left out; the other rules still hold.
    view.addExpression();
    // The editor accepts a pattern that cannot compile as a cell value, so the bad rule stays as
    // row 1.
    EXPECT_TRUE(view.setObjectValue(QStringLiteral("(unclosed"), QStringLiteral("class"), 1));
    // Row 0 goes back to level 0 so that it should silence the helper's message again, showing
    // that the broken row 1 does not disable it.
    EXPECT_TRUE(view.setObjectValue(QStringLiteral("0"), QStringLiteral("level"), 0));
    EXPECT_FALSE(restoreMessagePasses());

    // Removal works on the table's selection, so the row has to be selected first. The broken rule
    // is what remains, and it silences nothing.
    view.tableView()->selectRow(0);
    view.removeSelectedExpression();
    EXPECT_EQ(view.numberOfRows(), 1);
    EXPECT_TRUE(restoreMessagePasses());
}

// Rules are kept in "FerrowLog.plist" of a folder made 0700 and read back by a new editor; an archive
// that is not an array of well-formed rules changes nothing.
TEST_F(FRConfiguratorViewTest, ArchiveIsWrittenAndReadBackAndCheckedOnArrival)
{
    const QString folder = tempPath(QStringLiteral("support/FerrowLog"));
    {
        // This scope ends the first editor before the file is looked for. Nothing in it calls
        // archive(), so the view must have written the file by itself.
        FRConfiguratorView view;
        ASSERT_TRUE(view.setApplicationSupportSubfolder(folder));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // st_mode also carries the file type, so the mask keeps just the permission bits.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        view.addExpression();
        view.setObjectValue(QStringLiteral("HVRestoreController"), QStringLiteral("class"), 0);
        view.setObjectValue(QStringLiteral("2"), QStringLiteral("level"), 0);
    }
    const QString archive = folder + QStringLiteral("/FerrowLog.plist");
    ASSERT_TRUE(QFileInfo::exists(archive));
    FRConfiguratorView again;
    ASSERT_TRUE(again.setApplicationSupportSubfolder(folder));
    ASSERT_EQ(again.numberOfRows(), 1);
    EXPECT_EQ(again.objectValue(0, QStringLiteral("class")).toString(), QStringLiteral("HVRestoreController"));
    EXPECT_EQ(again.objectValue(0, QStringLiteral("level")).toInt(), 2);
    const QVariantList kept = again.rows();

    // In order: a dictionary where an array belongs, an entry that is no dictionary, a level that
    // is not a number, and a class that is not a string.
    const QVariant malformed[] = {
        QVariantMap{{QStringLiteral("class"), QStringLiteral("A")}},
        QVariantList{QStringLiteral("not a rule")},
        QVariantList{QVariantMap{{QStringLiteral("class"), QStringLiteral("A")}, {QStringLiteral("selector"), QStringLiteral("b")},
                                 {QStringLiteral("level"), QStringLiteral("x")}}},
        QVariantList{QVariantMap{{QStringLiteral("class"), 3}, {QStringLiteral("selector"), QStringLiteral("b")},
                                 {QStringLiteral("level"), 1}}},
    };
    for (const QVariant &content : malformed) {
        // Each case replaces the good archive with a readable property list, so the refusal has to
        // come from checking its shape.
        ASSERT_TRUE(platform::plist::writeFile(archive, content));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(again.unarchive());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("the rules stay as they are"), std::string::npos);
        EXPECT_EQ(again.rows(), kept);
    }
    // This one overwrites the same archive with text that does not parse at all.
    writeFile(QStringLiteral("support/FerrowLog/FerrowLog.plist"), QByteArray("<plist>not closed"));
    EXPECT_FALSE(again.unarchive());
    EXPECT_EQ(again.rows(), kept);
}

// Without its interface file the editor says so in the assertion form and shows nothing.
TEST_F(FRConfiguratorViewTest, MissingInterfaceFileIsReported)
{
    platform::ui::InterfaceRegistry::instance().unregisterInterface(QStringLiteral("Configurator"), FRConfiguratorView::bundleName());
    testing::internal::CaptureStderr();
    FRConfiguratorView view;
    const std::string err = testing::internal::GetCapturedStderr();
    // The registry is shared by the process, so the interface is put back before the checks for
    // later tests. The view was built without it and keeps its null table.
    FRConfiguratorView::registerInterfaces();
    EXPECT_NE(err.find("FRConfiguratorView.cpp:"), std::string::npos) << err;
    EXPECT_NE(err.find(": failed assertion `bundle != nil && didLoad'\n"), std::string::npos) << err;
    EXPECT_EQ(view.tableView(), nullptr);
}
