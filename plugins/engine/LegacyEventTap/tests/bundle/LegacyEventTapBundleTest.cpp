// The plug-in as the daemon meets it: its bundle in the build tree's watcher plug-in folder,
// loaded through TLBundle, its principal class made by the function the bundle exports and driven
// through the base class only. (A program of its own: the other tests link the plug-in's code.)
#include "engine/model/support/TLBundle.h"
#include "engine/model/watching/TLFSWatcherPlugin.h"

#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace Qt::StringLiterals;

const QString kFolder = testsupport::buildPath(QStringLiteral(LEGACY_EVENT_TAP_PLUGINS_FOLDER));

class EventTapBundleTest : public testsupport::TempDirTest {};

TEST_F(EventTapBundleTest, LoadsAndReportsAChangedFolder)
{
    QString error;
    const std::shared_ptr<TLBundle> bundle = TLBundle::bundleWithPath(kFolder + u"/LegacyEventTap.bundle"_s, &error);
    ASSERT_TRUE(bundle) << qPrintable(error);
    EXPECT_EQ(bundle->principalClassName(), u"TLLegacyEventTap"_s);
    ASSERT_TRUE(bundle->load(kFolder, &error)) << qPrintable(error);

    const auto version = reinterpret_cast<TLFSWatcherPluginInterfaceVersionFunction>(bundle->principalClassSymbol("interfaceVersion"));
    const auto create = reinterpret_cast<TLFSWatcherPluginCreateFunction>(bundle->principalClassSymbol("create"));
    const auto hold = reinterpret_cast<void (*)(TLFSWatcherPlugin *, bool)>(bundle->principalClassSymbol("setReaderHeld"));
    ASSERT_TRUE(version && create && hold);
    EXPECT_EQ(version(), TLFSWatcherPluginInterfaceVersion);

    const std::unique_ptr<TLFSWatcherPlugin> watcher(create());
    EXPECT_TRUE(watcher->supportsExactMatching());
    const QString folder = QFileInfo(tempDir()).canonicalFilePath() + u"/source"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    TLFSEventFilter filter;
    filter.setPath(folder);
    watcher->monitorChange(filter);
    watcher->connect();

    // Held, the plug-in reads nothing; released, the change arrives.
    hold(watcher.get(), true);
    QFile file(folder + u"/written"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(watcher->allChangedPaths(false), QStringList());
    hold(watcher.get(), false);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QStringList folders;
    while (folders.isEmpty() && std::chrono::steady_clock::now() < deadline) {
        folders = *watcher->allChangedPaths(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(folders, QStringList{folder});
}

} // namespace
