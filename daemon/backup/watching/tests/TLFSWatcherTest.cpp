/*
 * Checks how a watcher wrapper is made from a plug-in bundle on disk and how it passes calls on to
 * the plug-in object. Both tests point the root prefix at a fresh temporary root, install a
 * scripted bundle there and then ask for a watcher by kind, so the prefix has to be set before the
 * install. The first test drives the plug-in through a control block shared with it under a mutex,
 * and compares what the wrapper returns with what was put there. The second alters the bundle, or
 * asks for a kind or module that does not fit, and expects no watcher and a single error line
 * equal to the text handed back to the caller.
 */
#include "daemon/backup/watching/TLFSWatcher.h"

#include "daemon/backup/watching/tests/TLWatcherTestBundle.h"
#include "platform/core/Paths.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

class TLFSWatcherTest : public testsupport::TempDirTest {};

} // namespace

TEST_F(TLFSWatcherTest, EitherKindLoadsTheBundleAndForwardsToItsPlugin)
{
    EXPECT_EQ(TLFSWatcher::detectVersion(), QString(kFSEventsTiger));
    for (const QString &kind : QStringList{QString(kFSEventsTiger), QString(kFSEventsLeopard)}) {
        // Each kind in a root of its own: loaded code is never unloaded.
        platform::Paths::setRootPrefix(tempPath(kind + u"/root"_s));
        const watchertest::InstalledTap tap = watchertest::installTap();
        TLScriptedTapControl *control = watchertest::tapControl(tap);
        ASSERT_TRUE(control);

        testsupport::CaptureLogSink log;
        QString whyNot;
        std::unique_ptr<TLFSWatcher> watcher = TLFSWatcher::createWithVersion(kind, &whyNot);
        ASSERT_TRUE(watcher) << qPrintable(whyNot);
        EXPECT_TRUE(log.texts(platform::LogLevel::Error).isEmpty());

        TLFSEventFilter filter;
        filter.setPath(u"/srv/data"_s);
        watcher->monitorChange(filter);
        // The filter is added before the connect; the single entry with the same id checked below
        // shows that connecting neither loses nor repeats it.
        watcher->connect();
        {
            std::lock_guard lock(control->mutex);
            EXPECT_EQ(control->connects, 1);
            ASSERT_EQ(control->filters.size(), 1);
            EXPECT_EQ(control->filters.first().id(), filter.id());
            control->changedFolders = QStringList{u"/srv/data/a"_s, u"/srv/data"_s};
        }
        EXPECT_EQ(watcher->allChangedPaths(true), (QStringList{u"/srv/data/a"_s, u"/srv/data"_s}));
        // A poll takes the folders away: the two set above come back once, in the order given, and
        // the next poll finds nothing.
        EXPECT_EQ(watcher->allChangedPaths(true), QStringList());
        EXPECT_EQ(watcher->version(), u"scripted"_s);
        EXPECT_TRUE(watcher->supportsExactMatching());
        EXPECT_FALSE(watcher->droppedEvents());
        // The loss stays reported until resetDroppedEvents() clears it; reading it does not.
        control->dropEvents();
        EXPECT_TRUE(watcher->droppedEvents());
        watcher->resetDroppedEvents();
        EXPECT_FALSE(watcher->droppedEvents());
        watcher.reset();
        std::lock_guard lock(control->mutex);
        EXPECT_FALSE(control->dropEvents) << "the plug-in object goes with the wrapper";
    }
}

TEST_F(TLFSWatcherTest, APluginThatCannotBeLoadedOrTrustedGivesNoWatcherAndOneLineSayingWhy)
{
    // What is done to the bundle after it has been installed intact.
    enum class Change { None, NoBundle, GroupWritableCode, WorldWritableContents, FolderOwnedByAnother };
    // An empty module or principalClass means the usual one, and %1 in a reason stands for the
    // plug-ins folder of that row's root.
    const struct {
        const char *name;
        QString kind;
        Change change;
        QString module;
        QString principalClass;
        bool needsRoot;
        QString reason; // in the logged line
        QString detail; // also in it
    } cases[] = {
        {"unknown kind", u"Panther"_s, Change::None, {}, {}, false, u"Unrecognized plugin version: \"Panther\""_s, {}},
        {"no bundle", QString(kFSEventsTiger), Change::NoBundle, {}, {}, false,
         u"Cannot load file watcher plugin at path \"%1/LegacyEventTap.bundle\""_s, u"no folder at"_s},
        {"code writable by its group", QString(kFSEventsTiger), Change::GroupWritableCode, {}, {}, true,
         u"Cannot load file watcher plugin at path \"%1/LegacyEventTap.bundle\""_s, u"LegacyEventTap.so is writable by others than root"_s},
        {"a bundle folder writable by anyone", QString(kFSEventsTiger), Change::WorldWritableContents, {}, {}, true,
         u"Cannot load file watcher plugin at path"_s, u"Contents is writable by others than root"_s},
        {"the plug-in folder owned by another user", QString(kFSEventsTiger), Change::FolderOwnedByAnother, {}, {}, true,
         u"Cannot load file watcher plugin at path"_s, u"FSPlugins is not owned by root"_s},
        {"another principal class", QString(kFSEventsTiger), Change::None, {}, u"TLOtherTap"_s, false,
         u"Cannot load plugin class \"TLLegacyEventTap\""_s, u"\"TLOtherTap\""_s},
        {"built for another interface version", QString(kFSEventsLeopard), Change::None,
         testsupport::buildPath(QStringLiteral(BACKUP_TESTS_SCRIPTED_TAP_V0)), {}, false, u"Cannot load plugin class \"TLLegacyEventTap\""_s,
         u"built for version 0 of the watcher interface"_s},
    };
    // Counts only the rows that run, since a skipped row leaves the loop before the increment:
    // without root, "another principal class" gets case2, as root case5.
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue; // the ownership rules bind a daemon running as root
        platform::Paths::setRootPrefix(tempPath(u"case%1/root"_s.arg(row++)));
        const watchertest::InstalledTap tap =
            watchertest::installTap(c.module.isEmpty() ? testsupport::buildPath(QStringLiteral(BACKUP_TESTS_SCRIPTED_TAP)) : c.module,
                                    c.principalClass.isEmpty() ? QString(TLFSWatcher::kPrincipalClassName) : c.principalClass);
        const auto path = [](const QString &p) { return QFile::encodeName(p); };
        switch (c.change) {
        case Change::None:
            break;
        case Change::NoBundle:
            ASSERT_TRUE(QDir(tap.bundle).removeRecursively());
            break;
        case Change::GroupWritableCode:
            ASSERT_EQ(::chmod(path(tap.executable).constData(), 0775), 0);
            break;
        case Change::WorldWritableContents:
            // 0757 gives write permission to others but not to the group, so this row differs from
            // the 0775 one above in who may write as well as in what is writable.
            ASSERT_EQ(::chmod(path(tap.bundle + u"/Contents"_s).constData(), 0757), 0);
            break;
        case Change::FolderOwnedByAnother:
            // Giving a folder to another user itself takes root, a second reason for this row's
            // needsRoot.
            ASSERT_EQ(::chown(path(tap.pluginsFolder).constData(), 65534, 65534), 0);
            break;
        }

        // Captures from here on, so that the count of errors covers the creation alone and not the
        // install.
        testsupport::CaptureLogSink log;
        QString whyNot;
        EXPECT_FALSE(TLFSWatcher::createWithVersion(c.kind, &whyNot));
        const QStringList errors = log.texts(platform::LogLevel::Error);
        // Has to stop the test on a mismatch, because first() on an empty list is not allowed.
        ASSERT_EQ(errors.size(), 1) << qPrintable(errors.join(u'\n'));
        EXPECT_EQ(errors.first(), whyNot);
        EXPECT_TRUE(whyNot.contains(u"Exception name:FSWatcherSetupException"_s)) << qPrintable(whyNot);
        // arg() is applied only where there is a %1 to fill; on a text without one, Qt prints a
        // warning about the missing argument.
        EXPECT_TRUE(whyNot.contains(c.reason.contains(u"%1"_s) ? c.reason.arg(tap.pluginsFolder) : c.reason))
            << qPrintable(whyNot);
        // A row with no detail passes here, as an empty string is found in any text.
        EXPECT_TRUE(whyNot.contains(c.detail)) << qPrintable(whyNot);
    }
}
