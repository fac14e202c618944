// What a plan does with the names of its files on its destination: it measures the destination
// (through the real folder file manager, or one that refuses characters and folds case as a
// foreign file system does), maps paths, writes a pass's entries once and reads them back after
// a restart, keeping only entries that name plain paths inside its folder.
#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/backup/plan/TLDestinationNameProbe.h"
#include "daemon/backup/plan/tests/TLPlanTestBench.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/plans/TLPersistentBackupPlanInfo.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/CaseInsensitive.h"
#include "testsupport/CaptureLogSink.h"

#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// A folder file manager that, like a foreign file system, refuses names holding chosen
// characters and, when asked to, finds a file under any case of its name.
class ForeignFileManager final : public TLDeviceFileManagement {
public:
    ForeignFileManager(TLDeviceFileManagement &real, QString refused, bool foldsCase)
        : _real(real), _refused(std::move(refused)), _foldsCase(foldsCase)
    {
    }

    QString rootPath() const override { return _real.rootPath(); }
    quint32 maxFilePathLength() const override { return _real.maxFilePathLength(); }
    void setMaxFilePathLength(quint32 length) override { _real.setMaxFilePathLength(length); }
    bool canUploadFile(const QString &path) const override { return takes(path) && _real.canUploadFile(path); }
    bool versionsFromFileManager() const override { return false; }
    quint32 versionsCountForPath(const QString &) const override { return 0; }
    TLFileSystemInfo fileSystemInfo() const override { return _real.fileSystemInfo(); }
    bool supportsDiskSpaceInfo() const override { return _real.supportsDiskSpaceInfo(); }
    std::optional<TLDiskSpaceInfo> diskSpaceInfo() const override { return _real.diskSpaceInfo(); }
    bool fsIgnoresOwnership() const override { return _real.fsIgnoresOwnership(); }
    bool createDirectoryAtPath(const QString &path) override { return takes(path) && _real.createDirectoryAtPath(path); }
    bool createRecursiveDirectoryAtPath(const QString &path) override
    {
        return takes(path) && _real.createRecursiveDirectoryAtPath(path);
    }
    bool deleteRecursiveDirectoryAtPath(const QString &path) override { return _real.deleteRecursiveDirectoryAtPath(path); }
    bool existsDirectory(const QString &path) const override { return _real.existsDirectory(found(path)); }
    bool existsFile(const QString &path) const override { return _real.existsFile(found(path)); }
    bool createFile(const QString &path, const QByteArray &content) override
    {
        return takes(path) && _real.createFile(found(path), content);
    }
    std::optional<QByteArray> contentOfFile(const QString &path) const override { return _real.contentOfFile(found(path)); }
    bool removeDirectory(const QString &path) override { return _real.removeDirectory(found(path)); }
    bool removeFile(const QString &path) override { return _real.removeFile(found(path)); }
    bool renameFile(const QString &path, const QString &newName) override
    {
        return takes(newName) && _real.renameFile(found(path), newName);
    }
    quint64 fileSize(const QString &path) const override { return _real.fileSize(found(path)); }
    QDateTime fileDate(const QString &path) const override { return _real.fileDate(found(path)); }
    void setFileDate(const QString &path, const QDateTime &date) override { _real.setFileDate(found(path), date); }
    bool unlockFSItem(const QString &path) override { return _real.unlockFSItem(found(path)); }
    bool hasReadPermission(const QString &path) const override { return _real.hasReadPermission(found(path)); }
    bool hasWritePermission(const QString &path) const override { return _real.hasWritePermission(found(path)); }
    bool hasExecutePermission(const QString &path) const override { return _real.hasExecutePermission(found(path)); }
    QStringList filesAtPath(const QString &path) const override { return _real.filesAtPath(found(path)); }
    QStringList directoriesAtPath(const QString &path) const override { return _real.directoriesAtPath(found(path)); }
    void itemsAtPathFilesDirectories(const QString &path, QStringList *files, QStringList *directories) const override
    {
        _real.itemsAtPathFilesDirectories(found(path), files, directories);
    }
    void upload(const QString &source, const QString &path, TLCopyCallbacks *delegate) override
    {
        _real.upload(source, found(path), delegate);
    }
    void download(const QString &target, const QString &path, TLCopyCallbacks *delegate) override
    {
        _real.download(target, found(path), delegate);
    }
    void uploadSetuidSetgid(const QString &source, const QString &path, uid_t uid, gid_t gid, TLCopyCallbacks *delegate) override
    {
        _real.uploadSetuidSetgid(source, found(path), uid, gid, delegate);
    }
    void downloadSetuidSetgid(const QString &target, const QString &path, uid_t uid, gid_t gid,
                              TLCopyCallbacks *delegate) override
    {
        _real.downloadSetuidSetgid(target, found(path), uid, gid, delegate);
    }

private:
    bool takes(const QString &path) const
    {
        const QString name = path.mid(path.lastIndexOf(u'/') + 1);
        return std::none_of(_refused.cbegin(), _refused.cend(), [&](QChar c) { return name.contains(c); });
    }
    // The item's path as stored: on a case-folding destination the last name as its folder has it.
    QString found(const QString &path) const
    {
        if (!_foldsCase)
            return path;
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString folder = slash < 0 ? QString() : path.left(slash);
        const QString name = path.mid(slash + 1);
        QStringList files;
        QStringList folders;
        _real.itemsAtPathFilesDirectories(folder.isEmpty() ? u"/"_s : folder, &files, &folders);
        for (const QString &stored : files + folders)
            if (platform::caseInsensitiveEquals(stored, name))
                return folder.isEmpty() ? stored : folder + u'/' + stored;
        return path;
    }

    TLDeviceFileManagement &_real;
    QString _refused;
    bool _foldsCase;
};

// Every path below a folder, relative to it.
QStringList everythingBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next().mid(folder.size() + 1);
    found.sort();
    return found;
}

class TLBackupPlanNamesTest : public plantestbench::PlanBench {
protected:
    void SetUp() override
    {
        PlanBench::SetUp();
        ASSERT_TRUE(QDir().mkpath(catalogues));
    }

    QString settingsFile(const QString &name) const
    {
        return planFolder(name) + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName();
    }

    // The plan settings on the destination, as the plan's own file manager reads them.
    TLPersistentBackupPlanInfo storedSettings(TLBackupPlan &plan) const
    {
        TLPersistentBackupPlanInfo settings;
        EXPECT_TRUE(settings.load(*plan.device()->deviceFileManager(), u"/"_s));
        return settings;
    }

    std::shared_ptr<TLBackupPlan> startConnected(const TLBackupPlanInfo &info)
    {
        auto plan = startNewPlan(info);
        EXPECT_TRUE(plan && testsupport::spinUntil([&] { return plan->properties().connected(); }));
        return plan;
    }
};

ino_t inodeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// The probe on a real folder and on one that refuses characters and folds case; either way it
// leaves nothing behind and writes nowhere else.
TEST_F(TLBackupPlanNamesTest, TheProbeMeasuresTheDestinationInsideThePlanFolderAndLeavesNothing)
{
    struct Destination {
        const char *what;
        QString refused;
        bool foldsCase;
        QString expectedRefused;
    };
    const QList<Destination> destinations{
        {"the folder as it is", QString(), false, u"/"_s},
        {"a destination refusing : and \\ that folds case", u":\\"_s, true, u"\\:/"_s},
    };
    const QString root = QDir(tempDir()).canonicalPath() + u"/Probe"_s;
    ASSERT_TRUE(QDir().mkpath(root + u"/Tolvane/Plan"_s));
    ASSERT_TRUE(QDir().mkpath(root + u"/Neighbour"_s));
    const QStringList before = everythingBelow(root);
    for (const Destination &d : destinations) {
        SCOPED_TRACE(d.what);
        TLMountableDeviceFileManager real;
        real.setMountPath(u"/"_s);
        real.setRootPath(root);
        real.setDeviceRootPath(u"Tolvane/Plan"_s);
        ForeignFileManager foreign(real, d.refused, d.foldsCase);

        const auto limits = TLDestinationNameProbe::measure(foreign);
        ASSERT_TRUE(limits);
        EXPECT_EQ(limits->maxFilenameLength, 255);
        EXPECT_EQ(limits->invalidFilenameCharacters, d.expectedRefused);
        EXPECT_EQ(limits->foldsCase, d.foldsCase);
        EXPECT_EQ(everythingBelow(root), before);
    }
}

TEST_F(TLBackupPlanNamesTest, ANewPlanMeasuresItsDestinationAtItsFirstConnectionAndKeepsTheLimitsInItsSettings)
{
    auto plan = startConnected(planInfo(u"Docs"_s));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->maxFileNameLength(), 255);
    EXPECT_EQ(plan->invalidFilenameCharacters(), u"/"_s);
    EXPECT_FALSE(plan->nameMapping().foldsCase());
    const TLPersistentBackupPlanInfo settings = storedSettings(*plan);
    EXPECT_EQ(settings.maxFileNameLength(), 255);
    EXPECT_EQ(settings.invalidFilenameCharacters(), u"/"_s);
    EXPECT_EQ(everythingBelow(planFolder(u"Docs"_s)), QStringList{NSCommonTolvaneLocations::tolvanePennantSettingsFileName()})
        << "no probe file is left";
}

// A pass's entries are written once, before its first upload, and a restarted plan reads them
// back; entries planted in the settings file that would name anything but a plain path in the
// plan folder are dropped.
TEST_F(TLBackupPlanNamesTest, APassWritesItsEntriesOnceAndARestartedPlanReadsBackOnlyPlainOnes)
{
    const TLBackupPlanInfo info = planInfo(u"Docs"_s);
    auto plan = startConnected(info);
    ASSERT_TRUE(plan);
    plan->setInvalidFilenameCharacters(u":/"_s);
    ASSERT_TRUE(plan->storePersistentInfo());
    const QString folder = sources + u"/Docs/a:b"_s;
    ASSERT_TRUE(QDir().mkpath(folder));

    const ino_t unwritten = inodeOf(settingsFile(u"Docs"_s));
    plan->nameMappingPassWillBegin();
    QStringList mapped;
    for (int i = 0; i < 40; ++i)
        mapped << plan->mapFilename(folder + u"/f%1.txt"_s.arg(i), false);
    EXPECT_EQ(inodeOf(settingsFile(u"Docs"_s)), unwritten) << "nothing is written during the pass";
    plan->nameMappingPassCompleted();
    EXPECT_NE(inodeOf(settingsFile(u"Docs"_s)), unwritten) << "the pass's entries are written when it completes";
    EXPECT_EQ(storedSettings(*plan).renamingMappings().size(), 41);
    EXPECT_EQ(mapped.first(), sources + u"/Docs/a_b/f0.txt"_s);

    // Outside a pass an entry is written at once.
    const QString single = plan->mapFilename(sources + u"/Docs/c:d.txt"_s, false);
    EXPECT_EQ(storedSettings(*plan).renamingMappings().value(sources + u"/Docs/c:d.txt"_s).toString(), single);

    plan->halt();
    plan.reset();

    auto restarted = makeStoredPlan(storedRecord(info));
    ASSERT_TRUE(restarted && restarted->start(false));
    ASSERT_TRUE(testsupport::spinUntil([&] { return restarted->properties().connected(); }));
    EXPECT_EQ(restarted->invalidFilenameCharacters(), u":/"_s);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(restarted->mapFilename(folder + u"/f%1.txt"_s.arg(i), true), mapped[i]);
    EXPECT_EQ(restarted->renamingMappings().size(), 42);

    // Entries planted in the file before the plan comes back: one that would name anything but a
    // plain path in the plan folder refuses the whole file, and none of its entries is taken.
    const QString hostile = sources + u"/Docs/h:"_s;
    const QList<QString> plantedValues{
        QString(sources + u"/Docs/../../../escaped"_s),
        QString(single),
        u"/elsewhere"_s,
        QString(sources + u"/Docs/"_s + NSCommonTolvaneLocations::tolvanePennantSettingsFileName()),
    };
    const TLPersistentBackupPlanInfo clean = storedSettings(*restarted);
    for (qsizetype i = 0; i < plantedValues.size(); ++i) {
        TLPersistentBackupPlanInfo planted = clean;
        QVariantMap entries = planted.renamingMappings();
        entries.insert(hostile + QString::number(i), plantedValues[i]);
        planted.setRenamingMappings(entries);
        ASSERT_TRUE(planted.store(*restarted->device()->deviceFileManager(), u"/"_s));
        restarted->halt();
        restarted.reset();

        testsupport::CaptureLogSink log;
        restarted = makeStoredPlan(storedRecord(info));
        ASSERT_TRUE(restarted && restarted->start(false));
        ASSERT_TRUE(testsupport::spinUntil([&] { return restarted->properties().connected(); }));
        EXPECT_FALSE(log.texts(platform::LogLevel::Error).filter(u"\"RenamingMappings\""_s).isEmpty()) << i;
        EXPECT_FALSE(restarted->renamingMappings().contains(hostile + QString::number(i))) << i;
        EXPECT_TRUE(restarted->renamingMappings().isEmpty()) << i;
        EXPECT_EQ(everythingBelow(destination).filter(u"escaped"_s), QStringList());
    }
}

// Whether the destination folds case is kept in the settings with the limits: a restarted plan
// maps with what they say until the limits are measured again, and settings written before it
// was kept have it measured once and written back.
TEST_F(TLBackupPlanNamesTest, CaseFoldingIsReadBackWithTheLimitsAndMeasuredOnceForOldSettings)
{
    const TLBackupPlanInfo info = planInfo(u"Docs"_s);
    std::shared_ptr<TLBackupPlan> plan = startConnected(info);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->nameMapping().foldsCase());
    EXPECT_TRUE(storedSettings(*plan).caseInsensitiveFilenamesKnown());
    EXPECT_FALSE(storedSettings(*plan).caseInsensitiveFilenames());
    const QString folder = sources + u"/Docs/pair"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &name : {u"A.txt"_s, u"a.txt"_s, u"B.txt"_s, u"b.txt"_s}) {
        QFile file(folder + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Changes the stored settings, then starts the plan again from its stored record.
    const auto restartWith = [&](const std::function<void(TLPersistentBackupPlanInfo &)> &change) {
        TLPersistentBackupPlanInfo settings = storedSettings(*plan);
        change(settings);
        EXPECT_TRUE(settings.store(*plan->device()->deviceFileManager(), u"/"_s));
        plan->halt();
        plan.reset();
        plan = makeStoredPlan(storedRecord(info));
        ASSERT_TRUE(plan && plan->start(false));
        ASSERT_TRUE(testsupport::spinUntil([&] { return plan->properties().connected(); }));
    };

    // Settings that say the destination folds case are believed (the test folder does not):
    // a.txt yields its name to A.txt beside it.
    restartWith([](TLPersistentBackupPlanInfo &settings) { settings.setCaseInsensitiveFilenames(true); });
    ASSERT_TRUE(plan);
    EXPECT_TRUE(plan->nameMapping().foldsCase());
    EXPECT_EQ(plan->mapFilename(folder + u"/A.txt"_s, false), folder + u"/A.txt"_s);
    EXPECT_NE(plan->mapFilename(folder + u"/a.txt"_s, false).toLower(), folder.toLower() + u"/a.txt"_s);
    EXPECT_TRUE(storedSettings(*plan).caseInsensitiveFilenames());

    // Settings without the key: measured at the connection, mapped accordingly, written back.
    restartWith([](TLPersistentBackupPlanInfo &settings) {
        QVariantMap old = settings.toDictionary(false);
        old.remove(PERSISTENTBACKUPPLANINFO_CASEINSENSITIVEFILENAMES);
        settings = TLPersistentBackupPlanInfo(old);
        EXPECT_FALSE(settings.caseInsensitiveFilenamesKnown());
    });
    ASSERT_TRUE(plan);
    EXPECT_FALSE(plan->nameMapping().foldsCase());
    EXPECT_EQ(plan->mapFilename(folder + u"/b.txt"_s, false), folder + u"/b.txt"_s);
    const TLPersistentBackupPlanInfo rewritten = storedSettings(*plan);
    EXPECT_TRUE(rewritten.caseInsensitiveFilenamesKnown());
    EXPECT_FALSE(rewritten.caseInsensitiveFilenames());
}
