// Home through the first backup, as a person meets it: the installed suite with the maker's
// simulated drive and a seeded home. Home shows the computer and the drive with their capacity
// gauges; the Backup screen's Run backs the home up; back on Home the drive's gauge fills until it
// holds what the tally counted. The gauges are painted: a block is read as a person reads it, by
// resting the pointer on it and reading the pop-up's title, size and file count.

#include "e2e/DriveWalkTest.h"
#include "testsupport/BackupComparison.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/TreeGenerator.h"

#include <QDir>
#include <QDirIterator>

#include <gtest/gtest.h>

#include <optional>

namespace e2e {
namespace {

const QStringList kSeededFolders{QStringLiteral("Documents"), QStringLiteral("Music"), QStringLiteral("Pictures")};

// One block of a gauge as the pointer's pop-up tells it: its title, its size text and, for a
// category, its file count ("13 Files"); where it lies on the screen.
struct BlockReading {
    QString title;
    QString size;
    QString files;
    QRect extents;
};

class HomeGaugesWalkTest : public DriveWalkTest {
protected:
    HomeGaugesWalkTest() : DriveWalkTest(true) {}

    // The gauge under a drive strip's label: the 112-point-wide well below it.
    static std::optional<AccessibleTree::Element> gaugeUnder(AccessibleTree &tree, const QString &label)
    {
        const std::optional<AccessibleTree::Element> name = tree.first([&](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("label") && e.name == label; });
        if (!name)
            return std::nullopt;
        return tree.first([&](const AccessibleTree::Element &e) {
            return e.roleName == QLatin1String("filler") && e.extents.width() == 112 && e.extents.top() > name->extents.bottom() &&
                   e.extents.left() <= name->extents.center().x() && e.extents.right() >= name->extents.center().x();
        });
    }

    // Every block the gauge shows, read by hovering it in turn, bottom first.
    QList<BlockReading> readGauge(AccessibleTree &tree, const AccessibleTree::Element &gauge)
    {
        QList<AccessibleTree::Element> blocks;
        for (const AccessibleTree::Element &e : tree.showing())
            if (e.roleName == QLatin1String("filler") && (e.extents.width() == 94 || e.extents.width() == 98) && gauge.extents.contains(e.extents))
                blocks << e;
        std::sort(blocks.begin(), blocks.end(), [](const auto &a, const auto &b) { return a.extents.top() > b.extents.top(); });
        QList<BlockReading> readings;
        for (const AccessibleTree::Element &block : blocks) {
            const auto popup = [&] {
                return tree.first([](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("text") && !e.text.isEmpty(); });
            };
            screen->moveTo(block.extents.center());
            const std::optional<AccessibleTree::Element> shown = tree.waitFor([&](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("text") && !e.text.isEmpty(); }, 10000);
            const QStringList lines = shown ? shown->text.split(u'\n') : QStringList();
            readings << BlockReading{lines.value(0), lines.value(1), lines.value(2), block.extents};
            // The pointer leaves: the pop-up goes before the next block is read.
            screen->moveTo(QPoint(gauge.extents.right() + 60, gauge.extents.top()));
            testsupport::spinUntil([&] { return !popup(); }, 10000, 50);
        }
        return readings;
    }
    static std::optional<BlockReading> titled(const QList<BlockReading> &readings, const QString &title)
    {
        for (const BlockReading &reading : readings)
            if (reading.title == title)
                return reading;
        return std::nullopt;
    }
    static QString describe(const QList<BlockReading> &readings)
    {
        QString text;
        for (const BlockReading &r : readings)
            text += QStringLiteral("%1 | %2 | %3 | %4 high\n").arg(r.title, r.size, r.files).arg(r.extents.height());
        return text;
    }
    static qint64 filesBelow(const QString &folder)
    {
        qint64 count = 0;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            ++count;
        }
        return count;
    }
};

// Home before and through the first backup: the drive and its gauge shown; the computer's gauge
// holds the tally of each seeded category; Run on the Backup screen; back on Home the drive's
// gauge never shows more than the tally nor less than before, and ends holding each category's
// tally (the same size, file count and height as the computer's block), the files on the drive
// equal to the home's.
TEST_F(HomeGaugesWalkTest, TheDrivesGaugeFillsUntilItHoldsTheTally)
{
    testsupport::TreeGenerator generator(87);
    testsupport::TreeShape shape;
    shape.folders = 2;
    shape.depth = 2;
    shape.specialEntries = false;
    shape.files = 12;
    shape.bigFiles = 1;
    shape.bigFileMinBytes = shape.bigFileMaxBytes = 3 << 20;
    ASSERT_TRUE(generator.generate(suite.home() + QStringLiteral("/Documents"), shape).errors.isEmpty());
    shape.bigFileMinBytes = shape.bigFileMaxBytes = 1 << 20;
    ASSERT_TRUE(generator.generate(suite.home() + QStringLiteral("/Music"), shape).errors.isEmpty());
    shape.bigFiles = 0;
    ASSERT_TRUE(generator.generate(suite.home() + QStringLiteral("/Pictures"), shape).errors.isEmpty());

    std::unique_ptr<ProgramRun> program;
    std::optional<AccessibleTree> shownTree;
    ASSERT_NO_FATAL_FAILURE(openMainWindow(program, shownTree));
    AccessibleTree &tree = *shownTree;
    ASSERT_TRUE(testsupport::spinUntil([&] { return tree.first([](const AccessibleTree::Element &e) { return e.name.startsWith(QLatin1String("Welcome.")); }).has_value(); }, 120000, 200))
        << tree.describe().toStdString();

    // Home: the computer and the drive, each with its gauge. The computer's holds the tally: a
    // block per seeded category with its files; the drive's holds nothing yet.
    const std::optional<AccessibleTree::Element> computerGauge = gaugeUnder(tree, QStringLiteral("vm"));
    const std::optional<AccessibleTree::Element> driveGauge = gaugeUnder(tree, QStringLiteral("Roamcase Corva"));
    ASSERT_TRUE(computerGauge && driveGauge) << tree.describe().toStdString();
    const QList<BlockReading> tally = readGauge(tree, *computerGauge);
    EXPECT_TRUE(screen->save(QStringLiteral("home-gauges-counted")));
    for (const QString &folder : kSeededFolders) {
        const std::optional<BlockReading> block = titled(tally, folder);
        ASSERT_TRUE(block) << folder.toStdString() << '\n' << describe(tally).toStdString();
        EXPECT_EQ(block->files, QStringLiteral("%1 Files").arg(filesBelow(suite.home() + u'/' + folder))) << describe(tally).toStdString();
    }
    EXPECT_TRUE(titled(tally, QStringLiteral("System"))) << "the computer's own use\n" << describe(tally).toStdString();
    EXPECT_TRUE(readGauge(tree, *driveGauge).isEmpty()) << "nothing backed up yet";

    // The Backup screen's Run, then Home again.
    const auto named = [&](const char *name) { return [&tree, name] { return tree.first([name](const AccessibleTree::Element &e) { return e.name == QLatin1String(name); }).has_value(); }; };
    ASSERT_TRUE(clickUntil(tree, QStringLiteral("Backup"), named("Run"))) << tree.describe().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !tree.waitFor(QStringLiteral("Finding files…"), 0); }, 120000, 500)) << tree.describe().toStdString();
    ASSERT_TRUE(clickUntil(tree, QStringLiteral("Run"), [&] { return !planStates().isEmpty(); }, 15000))
        << suite.daemon().logText().right(3000).toStdString();
    const auto onHome = [&] {
        return !tree.first([](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("push button") && e.name == QLatin1String("Home"); });
    };
    ASSERT_TRUE(clickUntil(tree, QStringLiteral("Home"), onHome)) << tree.describe().toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("home-gauges-backing-up")));

    // The drive's gauge while the backup runs and at its end: each category never above the
    // tally's file count and never below what it showed before; at the end equal to the tally.
    QHash<QString, qint64> shownFiles;
    QList<BlockReading> drive;
    const auto count = [](const QString &files) { return files.section(u' ', 0, 0).toLongLong(); };
    const auto holdsTheTally = [&] {
        drive = readGauge(tree, *driveGauge);
        bool all = true;
        for (const QString &folder : kSeededFolders) {
            const std::optional<BlockReading> block = titled(drive, folder);
            const qint64 counted = count(titled(tally, folder)->files);
            if (!block) {
                all = false;
                continue;
            }
            const qint64 files = count(block->files);
            EXPECT_LE(files, counted) << folder.toStdString() << '\n' << describe(drive).toStdString();
            EXPECT_GE(files, shownFiles.value(folder)) << folder.toStdString() << " went back\n" << describe(drive).toStdString();
            shownFiles[folder] = files;
            all = all && block->files == titled(tally, folder)->files && block->size == titled(tally, folder)->size;
        }
        return all && plansUpToDate();
    };
    ASSERT_TRUE(testsupport::spinUntil(holdsTheTally, 240000, 200))
        << describe(drive).toStdString() << planStates().join(u'\n').toStdString() << suite.daemon().logText().right(2000).toStdString();
    EXPECT_TRUE(screen->save(QStringLiteral("home-gauges-backed-up")));
    // Each category's block as tall as the computer's: the segments share the gauge as the tally
    // does. No "Versions" block: a first backup has no older versions.
    for (const QString &folder : kSeededFolders)
        EXPECT_EQ(titled(drive, folder)->extents.height(), titled(tally, folder)->extents.height())
            << folder.toStdString() << '\n' << describe(drive).toStdString() << describe(tally).toStdString();
    EXPECT_FALSE(titled(drive, QStringLiteral("Versions"))) << describe(drive).toStdString();
    // On the drive: each category's plan folder equals its source folder.
    for (const QString &folder : kSeededFolders) {
        const testsupport::ComparisonResult compared = testsupport::BackupTree(planFolder(folder)).compare(suite.home() + u'/' + folder, {});
        EXPECT_TRUE(compared.matches() && compared.files > 0) << folder.toStdString() << ": " << compared.summary().toStdString();
    }
    // The pop-up as a person sees it, over the drive's Documents block.
    screen->moveTo(titled(drive, QStringLiteral("Documents"))->extents.center());
    EXPECT_TRUE(tree.waitFor([](const AccessibleTree::Element &e) { return e.roleName == QLatin1String("text") && e.text.startsWith(QLatin1String("Documents\n")); }, 10000));
    EXPECT_TRUE(screen->save(QStringLiteral("home-gauges-hover")));
}

} // namespace
} // namespace e2e
