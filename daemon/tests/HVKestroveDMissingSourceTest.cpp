// The daemon program with a source folder of a plan gone for a while (renamed away, or its disk
// unmounted with the mount point left): a verify meanwhile keeps that folder's catalogue rows and
// stored copies as they are, with automatic deletion on or off, the plan's properties say a
// source folder is missing, and once the folder is back a verify uploads nothing again. A file
// deleted in the other source folder during the same verify is still a deleted item.

#include "daemon/tests/DaemonTreeTest.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "testsupport/ScopedTmpfs.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

namespace {

using testsupport::BackupTree;

// How the second source folder goes away and comes back.
enum class Away {
    Renamed,   // renamed to a folder outside the plan, then back
    Unmounted, // a file system of its own (a bind of a tmpfs) unmounted, its empty mount point left, then mounted again
};

struct MissingSourceCase {
    const char *name;
    Away away;
    bool autodelete;
};

void PrintTo(const MissingSourceCase &row, std::ostream *out)
{
    *out << row.name;
}

// A bind mount of source over target for as long as the object lives (or until unmount()).
class ScopedBind {
public:
    ScopedBind(const QString &source, const QString &target) : _target(QFile::encodeName(target))
    {
        if (::mount(QFile::encodeName(source).constData(), _target.constData(), nullptr, MS_BIND, nullptr) == 0)
            _mounted = true;
        else
            _error = QStringLiteral("cannot bind %1 over %2: %3").arg(source, target, QString::fromUtf8(std::strerror(errno)));
    }
    ~ScopedBind() { unmount(); }
    ScopedBind(const ScopedBind &) = delete;
    ScopedBind &operator=(const ScopedBind &) = delete;

    bool unmount()
    {
        if (_mounted && ::umount2(_target.constData(), MNT_DETACH) == 0)
            _mounted = false;
        return !_mounted;
    }
    bool isMounted() const { return _mounted; }
    QString error() const { return _error; }

private:
    QByteArray _target;
    bool _mounted = false;
    QString _error;
};

class HVKestroveDMissingSourceTest : public DaemonTreeTest, public testing::WithParamInterface<MissingSourceCase> {
protected:
    void setAutodelete(bool on) const
    {
        TLGlobalSettingsInfo settings;
        settings.setUid(0);
        settings.setAutodelete(on);
        const QString refused = daemonplans::callForReply(*connection, QStringLiteral("updateGlobalSettings_"),
                                                          {TLCoder::encode(settings, TLCoder::Kind::Keyed).toMap()});
        ASSERT_TRUE(refused.isEmpty()) << refused.toStdString();
    }

    // Asks for a verify until one that was scheduled after this call has completed (one asked
    // while another scan still runs or finishes does nothing; one asked before may still be under
    // way), then waits until the plan is up to date again.
    void verifyOnce(const TLBackupPlanInfo &info) const
    {
        const qsizetype from = daemon->logText().size();
        const QString scheduled = QStringLiteral("Scheduled a full scan for the backup plan \"%1\"").arg(info.name());
        const QString completed = QStringLiteral("Verify for backup plan \"%1\" is complete").arg(info.name());
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                const QString since = daemon->logText().mid(from);
                const qsizetype at = since.indexOf(scheduled);
                if (at >= 0 && since.indexOf(completed, at) >= 0)
                    return true;
                const QString refused = daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()});
                EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
                testsupport::spinUntil([] { return false; }, 500);
                return false;
            },
            120000))
            << daemon->logText().right(4000).toStdString();
        ASSERT_TRUE(testsupport::spinUntil([&] { return isUpToDate(info.id()); }, 60000))
            << daemon->logText().right(4000).toStdString();
    }

    // The version list of each of the source files as the destination holds it.
    QMap<QString, QVariantList> versionListsOf(const TLBackupPlanInfo &info, const QStringList &files) const
    {
        const BackupTree tree(planFolderOf(info));
        QMap<QString, QVariantList> lists;
        for (const QString &file : files)
            lists.insert(file, BackupTree::versionsOf(tree.destinationOf(file)));
        return lists;
    }

    quint32 errorsOf(const QString &planId) const
    {
        const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(planId);
        return properties ? properties->backupPlanErrors() : 0xFFFFFFFFu;
    }
};

TEST_P(HVKestroveDMissingSourceTest, AVerifyKeepsTheBackupOfAMissingSourceFolderUntilItComesBack)
{
    const MissingSourceCase &row = GetParam();
    TLBackupPlanInfo info = treePlan(QStringLiteral("Pair"));
    const QString present = sourceOf(info.name()) + QStringLiteral("/present");
    const QString away = sourceOf(info.name()) + QStringLiteral("/away");
    const QString elsewhere = tempPath(QStringLiteral("elsewhere/away"));
    ASSERT_TRUE(QDir().mkpath(present));
    ASSERT_TRUE(QDir().mkpath(away));
    ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("elsewhere"))));
    auto presentFilter = std::make_shared<TLDirectoryFilter>(present);
    presentFilter->setIsInclusion(true);
    auto awayFilter = std::make_shared<TLDirectoryFilter>(away);
    awayFilter->setIsInclusion(true);
    info.setInclusionFilters({presentFilter, awayFilter});

    // The away folder's content: in place, or on a tmpfs bound over it.
    std::unique_ptr<testsupport::ScopedTmpfs> store;
    std::unique_ptr<ScopedBind> bind;
    QString awayContent = away;
    if (row.away == Away::Unmounted) {
        awayContent = tempPath(QStringLiteral("store"));
        ASSERT_TRUE(QDir().mkpath(awayContent));
        store = std::make_unique<testsupport::ScopedTmpfs>(awayContent, 16 << 20);
        if (!store->isMounted())
            GTEST_SKIP() << store->error().toStdString();
    }
    const QStringList awayNames{QStringLiteral("a.txt"), QStringLiteral("deep/b.txt"), QStringLiteral("deep/deeper/c.txt")};
    for (const QString &name : awayNames) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(awayContent + u'/' + name).path()));
        QFile file(awayContent + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept while away: " + name.toUtf8() + '\n');
    }
    if (row.away == Away::Unmounted) {
        bind = std::make_unique<ScopedBind>(awayContent, away);
        ASSERT_TRUE(bind->isMounted()) << bind->error().toStdString();
    }
    writeFile(QStringLiteral("sources/Pair/present/notes.txt"), "stays\n");
    writeFile(QStringLiteral("sources/Pair/present/sub/one.txt"), "stays too\n");
    const QString gone = writeFile(QStringLiteral("sources/Pair/present/gone.txt"), "deleted during the verify\n");
    QStringList awayFiles;
    for (const QString &name : awayNames)
        awayFiles << away + u'/' + name;

    setAutodelete(row.autodelete);
    addPlanAsRoot(info);
    BackupTree::Options options;
    testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 60000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    const QMap<QString, QVariantList> storedVersions = versionListsOf(info, awayFiles);
    for (const QString &file : awayFiles)
        ASSERT_EQ(storedVersions.value(file).size(), 1) << file.toStdString();
    EXPECT_EQ(errorsOf(info.id()) & TLBackupPlanErrorSourceFolderMissing, 0u);
    const QString catalogue = catalogueOf(info);
    const QStringList filesBefore = catalogueTexts(catalogue, "SELECT Name FROM Files");
    ASSERT_EQ(filesBefore.size(), 6) << filesBefore.join(u", ").toStdString();

    // The folder goes away; a file of the other one is deleted; a verify runs.
    if (row.away == Away::Renamed)
        ASSERT_TRUE(QDir().rename(away, elsewhere));
    else
        ASSERT_TRUE(bind->unmount());
    ASSERT_TRUE(QFile::remove(gone));
    verifyOnce(info);

    EXPECT_TRUE(errorsOf(info.id()) & TLBackupPlanErrorSourceFolderMissing) << std::hex << errorsOf(info.id());
    const QStringList filesWhileAway = catalogueTexts(catalogue, "SELECT Name FROM Files");
    for (const char *name : {"a.txt", "b.txt", "c.txt", "notes.txt", "one.txt"})
        EXPECT_TRUE(filesWhileAway.contains(QString::fromUtf8(name))) << name << " in " << filesWhileAway.join(u", ").toStdString();
    EXPECT_FALSE(filesWhileAway.contains(QStringLiteral("gone.txt")));
    // The deleted file is a deleted item (its row kept) or, with automatic deletion, gone from the
    // catalogue and the destination; the missing folder's files are neither.
    const QStringList deletedWhileAway = catalogueTexts(catalogue, "SELECT Name FROM DeletedFiles");
    EXPECT_EQ(deletedWhileAway, row.autodelete ? QStringList() : QStringList{QStringLiteral("gone.txt")});
    EXPECT_EQ(QFile::exists(BackupTree(planFolderOf(info)).destinationOf(gone)), !row.autodelete);
    EXPECT_EQ(versionListsOf(info, awayFiles), storedVersions);
    EXPECT_TRUE(daemon->logText().contains(QStringLiteral("Source folder \"%1\" of backup plan \"Pair\" is missing").arg(away)))
        << daemon->logText().right(4000).toStdString();
    BackupTree::Options whileAway = options;
    whileAway.keptDeleted << away;
    if (!row.autodelete)
        whileAway.keptDeleted << gone;
    compared = BackupTree(planFolderOf(info)).compare(sourceOf(info.name()), whileAway);
    EXPECT_TRUE(compared.matches()) << compared.summary().toStdString();

    // It comes back: a verify finds every file of it as catalogued and uploads none again.
    if (row.away == Away::Renamed) {
        ASSERT_TRUE(QDir().rename(elsewhere, away));
    } else {
        bind = std::make_unique<ScopedBind>(awayContent, away);
        ASSERT_TRUE(bind->isMounted()) << bind->error().toStdString();
    }
    verifyOnce(info);
    EXPECT_EQ(errorsOf(info.id()) & TLBackupPlanErrorSourceFolderMissing, 0u);
    EXPECT_EQ(versionListsOf(info, awayFiles), storedVersions);
    if (!row.autodelete)
        options.keptDeleted << gone;
    compared = waitUntilBackedUp(info, options, 60000);
    EXPECT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_EQ(versionListsOf(info, awayFiles), storedVersions);
}

INSTANTIATE_TEST_SUITE_P(, HVKestroveDMissingSourceTest,
                         testing::Values(MissingSourceCase{"RenamedAwayWithAutomaticDeletion", Away::Renamed, true},
                                         MissingSourceCase{"RenamedAwayWithoutAutomaticDeletion", Away::Renamed, false},
                                         MissingSourceCase{"UnmountedWithAutomaticDeletion", Away::Unmounted, true},
                                         MissingSourceCase{"UnmountedWithoutAutomaticDeletion", Away::Unmounted, false}),
                         [](const testing::TestParamInfo<MissingSourceCase> &info) { return std::string(info.param.name); });

} // namespace
