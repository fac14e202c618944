#include "app/restore-browser/HVOutlineBrowserController.h"
#include "app/restore-browser/HVTolvaneFSItem.h"

#include "platform/ui/MainBundle.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace hvapp;

namespace {

class HVOutlineBrowserControllerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        HVFileSystemItem::setFilter(QString());
        for (const char *name : {"one.txt", "two.txt", "three.txt"})
            writeFile(QStringLiteral("tree/docs/") + QLatin1StringView(name), QByteArray("stored ") + name);
        writeFile(QStringLiteral("out/docs/one.txt"), "kept one");
        writeFile(QStringLiteral("out/docs/two.txt"), "kept two");
        ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("out/docs/three.txt"))));
    }

    std::vector<std::unique_ptr<HVFileSystemItem>> allOfTree() const
    {
        std::vector<std::unique_ptr<HVFileSystemItem>> items;
        items.push_back(std::make_unique<HVTolvaneFSItem>(tempPath(QStringLiteral("tree"))));
        items.back()->setState(1);
        return items;
    }

    // Runs a retrieve to its end, the main thread answering prompts meanwhile.
    void retrieve(HVOutlineBrowserController &controller)
    {
        ASSERT_TRUE(controller.threadedRestoreTo(tempPath(QStringLiteral("out")), allOfTree()));
        // One retrieve at a time.
        EXPECT_FALSE(controller.threadedRestoreTo(tempPath(QStringLiteral("out")), allOfTree()));
        ASSERT_TRUE(testsupport::spinUntil([&] { return !controller.isRestoreInProgress(); }, 60000));
        EXPECT_TRUE(controller.sideDetailInAccomplishedState());
    }
};

} // namespace

TEST_F(HVOutlineBrowserControllerTest, SkipWithUseThisChoiceAsksOnceAndTheFailedListNamesTheFolderInTheWay)
{
    HVOutlineBrowserController controller;
    QStringList asked;
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    bool onMainThread = true;
    controller.setOverwritePrompt([&](const QString &path) {
        asked << path;
        onMainThread = onMainThread && QThread::currentThreadId() == mainThread;
        return HVOutlineBrowserController::OverwriteAnswer{3, true};
    });
    retrieve(controller);
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/one.txt"))), QByteArray("kept one"));
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/two.txt"))), QByteArray("kept two"));
    const HVOutlineBrowserController::Counters counters = controller.counters();
    EXPECT_EQ(counters.talliedFileCountMax, 2); // the folder in the way is not counted
    EXPECT_EQ(counters.restoredFileCount, 2);
    EXPECT_EQ(counters.failedFileCount, 1);
    const QList<QVariantMap> failed = controller.failedFiles();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.first().value(QStringLiteral("path")).toString(), QStringLiteral("/docs/three.txt"));
    EXPECT_EQ(failed.first().value(QStringLiteral("error")).toString(), QStringLiteral("Unable to overwrite a directory with a file"));
    EXPECT_FALSE(failed.first().value(QStringLiteral("size")).toString().isEmpty());

    // The next retrieve asks again; overwrite replaces both.
    controller.setOverwritePrompt([&](const QString &path) {
        asked << path;
        return HVOutlineBrowserController::OverwriteAnswer{2, false};
    });
    retrieve(controller);
    EXPECT_EQ(asked.size(), 3);
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/one.txt"))), QByteArray("stored one.txt"));
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/two.txt"))), QByteArray("stored two.txt"));
}

TEST_F(HVOutlineBrowserControllerTest, CancelInThePromptLeavesTheFileAndStops)
{
    HVOutlineBrowserController controller;
    int asked = 0;
    controller.setOverwritePrompt([&](const QString &) {
        ++asked;
        return HVOutlineBrowserController::OverwriteAnswer{1, false};
    });
    retrieve(controller);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/one.txt"))), QByteArray("kept one"));
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/two.txt"))), QByteArray("kept two"));
    EXPECT_EQ(controller.counters().restoredFileCount, 1);
}

TEST_F(HVOutlineBrowserControllerTest, AControllerGoingAwayDuringAPromptEndsTheRetrieve)
{
    auto controller = std::make_unique<HVOutlineBrowserController>();
    bool prompted = false;
    controller->setOverwritePrompt([&](const QString &) {
        prompted = true;
        return HVOutlineBrowserController::OverwriteAnswer{2, false};
    });
    ASSERT_TRUE(controller->threadedRestoreTo(tempPath(QStringLiteral("out")), allOfTree()));
    // The prompt is never run: no event loop turns before the controller goes.
    controller.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(prompted);
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/one.txt"))), QByteArray("kept one"));
}
