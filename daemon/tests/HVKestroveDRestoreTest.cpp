// The daemon program's restore service over a private bus: files a plan backed up to a folder come
// back into other folders and in place, from the plan and from the same destination registered
// as a bare one, plain and secure (a secure plan's resource fork stored enciphered as well).

#include "daemon/tests/DaemonTreeTest.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/plans/TLVersionInfo.h"
#include "platform/fs/CatalogInfo.h"
#include "platform/fs/ExtendedAttributes.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/XattrFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTimeZone>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace Qt::StringLiterals;

const QString kCompleted = u"restoreCompletedNotification:backupPlanId:path:failedFiles:"_s;
const QString kNameTaken = u"A file or directory having the same name already exists"_s;
const QString kNewerKept = u"A newer file having the same name was kept"_s;

class HVKestroveDRestoreTest : public DaemonTreeTest {
protected:
    // A plan of root over sources/<name> holding the given files, backed up.
    TLBackupPlanInfo backedUpPlan(const QString &name, const QMap<QString, QByteArray> &files, bool secure = false)
    {
        options.secure = secure;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            writeFile(u"sources/"_s + name + u'/' + it.key(), it.value());
        const TLBackupPlanInfo info = treePlan(name, 2, secure);
        addPlanAsRoot(info);
        const testsupport::ComparisonResult result = waitUntilBackedUp(info, options);
        EXPECT_TRUE(result.matches()) << result.summary().toStdString();
        return info;
    }

    // Sends a one-way restore method and waits for its completion notification.
    QVariantMap restore(const QString &member, const QVariantList &arguments)
    {
        TLDaemonCommandsClient client(*connection);
        const TLDaemonCommandsClient::CallResult result = client.callMember(member, arguments);
        EXPECT_FALSE(result.isError()) << result.errorMessage().toStdString();
        const QVariant id = arguments.first();
        EXPECT_TRUE(testsupport::spinUntil([&] { return !log->of(kCompleted, id).isEmpty(); }, 60000))
            << member.toStdString() << "\n" << log->summary().toStdString() << daemon->logText().toStdString();
        return log->of(kCompleted, id).value(0);
    }

    testsupport::BackupTree::Options options;

    static QStringList failureMessages(const QVariantMap &completed)
    {
        QStringList messages;
        for (const QVariant &failure : completed.value(u"param4"_s).toList())
            messages << failure.toMap().value(u"Message"_s).toString();
        return messages;
    }

    // The failed files of a completion: path to message.
    static QMap<QString, QString> failedFiles(const QVariantMap &completed)
    {
        QMap<QString, QString> failed;
        for (const QVariant &failure : completed.value(u"param4"_s).toList())
            failed.insert(failure.toMap().value(u"Path"_s).toString(), failure.toMap().value(u"Message"_s).toString());
        return failed;
    }

    QVariant call(const QString &member, const QVariantList &arguments)
    {
        TLDaemonCommandsClient client(*connection);
        const TLDaemonCommandsClient::CallResult result = client.callMember(member, arguments);
        EXPECT_FALSE(result.isError()) << member.toStdString() << ": " << result.errorMessage().toStdString();
        return result.value();
    }

    // Waits until the plan's DeletedFiles holds rows of these names, asking for a verify whenever
    // the plan is up to date (a verify finds what the watcher missed). The table and the daemon
    // are asked twice a second.
    bool waitUntilDeletedRows(const TLBackupPlanInfo &info, const QStringList &names)
    {
        return testsupport::spinUntil(
            [&] {
                const QStringList deleted = catalogueTexts(catalogueOf(info), "SELECT Name FROM DeletedFiles");
                if (std::all_of(names.cbegin(), names.cend(), [&](const QString &name) { return deleted.contains(name); }))
                    return true;
                if (isUpToDate(info.id()))
                    daemonplans::callForReply(*connection, u"verifyBackupPlan_"_s, {info.id()});
                return false;
            },
            60000, 500);
    }

    static QVariantMap planDictionary(const TLBackupPlanInfo &info, const QByteArray &password)
    {
        TLBackupPlanInfo copy = info;
        copy.setPassword(password);
        return copy.toDictionary(false);
    }
};

} // namespace

TEST_F(HVKestroveDRestoreTest, PlanAndBareRestoresBringBackContentModeDatesAndVersions)
{
    const QString a = writeFile(u"sources/Docs/notes/a.txt"_s, "first words");
    ::chmod(QFile::encodeName(a).constData(), 0640);
    const TLBackupPlanInfo info = backedUpPlan(u"Docs"_s, {{u"b.bin"_s, QByteArray(70000, 'b')}});
    const QString b = sourceOf(u"Docs"_s) + u"/b.bin"_s;
    // A second version of a.txt with a date of its own, put in place whole.
    const QString edited = writeFile(u"edits/a.txt"_s, "second, longer words");
    ::chmod(QFile::encodeName(edited).constData(), 0640);
    const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(edited).constData(), times, 0);
    ASSERT_EQ(::rename(QFile::encodeName(edited).constData(), QFile::encodeName(a).constData()), 0);
    const testsupport::ComparisonResult result = waitUntilBackedUp(info, options);
    ASSERT_TRUE(result.matches()) << result.summary().toStdString();
    const QString storedA = testsupport::BackupTree(planFolderOf(info)).destinationOf(a);
    const QVariantList versions = testsupport::BackupTree::versionsOf(storedA);
    ASSERT_EQ(versions.size(), 2);
    const QString firstVersion = TLVersionInfo(versions.first().toMap()).id();

    // Several files to another folder; a path never backed up is passed over.
    const QString out = tempPath(u"out/many"_s);
    QVariantMap completed = restore(u"restoreLastVersionOfFiles_fromPaths_toPath_forBackupPlan_"_s,
                                    {u"many"_s, QVariantList{a, b, QString(sourceOf(u"Docs"_s) + u"/never.txt"_s)}, out, info.id()});
    EXPECT_EQ(completed.value(u"param2"_s), QVariant(info.id()));
    EXPECT_EQ(completed.value(u"param3"_s), QVariant(out));
    EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
    EXPECT_EQ(testsupport::fileContents(out + u"/a.txt"_s), "second, longer words");
    EXPECT_EQ(testsupport::fileContents(out + u"/b.bin"_s), QByteArray(70000, 'b'));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(out + u"/a.txt"_s).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1700000000);
    EXPECT_EQ(log->of(u"restoringNotification:path:"_s, u"many"_s).size(), 2);

    // Again there: the name is taken, the file listed as failed and left alone.
    completed = restore(u"restoreLastVersionOfFile_fromPath_toPath_forBackupPlan_"_s, {u"again"_s, a, out, info.id()});
    EXPECT_EQ(failureMessages(completed), QStringList{u"A file or directory having the same name already exists"_s});

    // The older version by its identifier.
    completed = restore(u"restoreVersion_havingVersionId_andMetadataId_fromPath_toPath_forBackupPlan_"_s,
                        {u"older"_s, firstVersion, QString(), a, tempPath(u"out/older"_s), info.id()});
    EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
    EXPECT_EQ(testsupport::fileContents(tempPath(u"out/older/a.txt"_s)), "first words");

    // In place for a user whose home does not hold the file: its own folder, the lost file back.
    ASSERT_TRUE(QFile::remove(b));
    completed = restore(u"restoreLastVersionOfFile_fromPath_srcUser_toUser_uid_gid_forBackupPlan_"_s,
                        {u"inplace"_s, b, u"root"_s, u"root"_s, 0u, 0u, info.id()});
    EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
    EXPECT_FALSE(completed.contains(u"param3"_s)) << "a restore for a user names no target folder";
    EXPECT_EQ(testsupport::fileContents(b), QByteArray(70000, 'b'));

    // The same destination registered bare.
    const QString handle = call(u"registerDevice_forBackupPlan_"_s, {info.deviceInfo(), planDictionary(info, {})}).toString();
    ASSERT_FALSE(handle.isEmpty()) << daemon->logText().toStdString();
    EXPECT_EQ(call(u"directoriesFromDirectory_forDestinationDevice_andBackupPlan_andFilter_options_"_s,
                   {sourceOf(u"Docs"_s), handle, planDictionary(info, {}), QVariantMap(), 0u})
                  .toList(),
              QVariantList{u"notes"_s});
    completed = restore(u"restoreLastVersionOfFiles_fromPaths_toPath_forDestinationDevice_andBackupPlan_"_s,
                        {u"bare"_s, QVariantList{a}, tempPath(u"out/bare"_s), handle, planDictionary(info, {})});
    EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
    EXPECT_EQ(testsupport::fileContents(tempPath(u"out/bare/a.txt"_s)), "second, longer words");
    completed = restore(u"restoreVersion_havingVersionId_andMetadataId_fromPath_toPath_forDestinationDevice_andBackupPlan_"_s,
                        {u"bare-missing"_s, QString(), QString(), QString(sourceOf(u"Docs"_s) + u"/never.txt"_s), tempPath(u"out/x"_s),
                         handle, planDictionary(info, {})});
    EXPECT_FALSE(completed.contains(u"param2"_s)) << "no file: no plan named";
    EXPECT_TRUE(failureMessages(completed).isEmpty());
    call(u"unregisterDevice_"_s, {handle});

    // A refused request still ends: its completion lists the refusal.
    TLDaemonCommandsClient client(*connection);
    client.callMember(u"restoreLastVersionOfFile_fromPath_toPath_forBackupPlan_"_s,
                      {u"refused"_s, a, out, u"Kestrove_Nothing_000000"_s});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(kCompleted, u"refused"_s).isEmpty(); }, 30000));
    EXPECT_EQ(failureMessages(log->of(kCompleted, u"refused"_s).first()).size(), 1);
}

// A file saved with a new mode is stored with it, however the mode came: an edit renamed over the
// file, an edit in place and a chmod after it, a chmod alone. The catalogue row, the newest version
// record, the current copy and a restore all have the new mode; a chmod alone copies nothing.
TEST_F(HVKestroveDRestoreTest, AFileSavedWithANewModeIsStoredAndRestoredWithIt)
{
    struct Case {
        QString name;
        QByteArray bytes; // the new bytes; empty: the bytes stay
        bool renamedOver; // written beside and renamed over the file, else rewritten in place
    };
    const QList<Case> cases{
        {u"renamed.txt"_s, "saved by rename, longer", true},
        {u"rewritten.txt"_s, "rewritten in place, longer", false},
        {u"chmodded.txt"_s, {}, false},
    };
    QMap<QString, QByteArray> first;
    for (const Case &c : cases)
        first.insert(c.name, "first words of " + c.name.toUtf8());
    for (const Case &c : cases)
        ::chmod(QFile::encodeName(writeFile(u"sources/Modes/"_s + c.name, first.value(c.name))).constData(), 0640);
    const TLBackupPlanInfo info = backedUpPlan(u"Modes"_s, {});
    ASSERT_FALSE(HasFatalFailure());

    const struct timespec edited[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const Case &c : cases) {
        const QByteArray path = QFile::encodeName(sourceOf(u"Modes"_s) + u'/' + c.name);
        if (c.renamedOver) {
            const QByteArray staged = QFile::encodeName(writeFile(u"edits/"_s + c.name, c.bytes));
            ASSERT_EQ(::chmod(staged.constData(), 0600), 0);
            ASSERT_EQ(::utimensat(AT_FDCWD, staged.constData(), edited, 0), 0);
            ASSERT_EQ(::rename(staged.constData(), path.constData()), 0);
            continue;
        }
        if (!c.bytes.isEmpty()) {
            writeFile(u"sources/Modes/"_s + c.name, c.bytes);
            ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), edited, 0), 0);
        }
        ASSERT_EQ(::chmod(path.constData(), 0600), 0);
    }
    // The comparison checks each current copy's mode against its version's first record, and the
    // newest record against the source.
    const testsupport::ComparisonResult result = waitUntilBackedUp(info, options);
    ASSERT_TRUE(result.matches()) << result.summary().toStdString();

    const QStringList rows = catalogueTexts(catalogueOf(info), "SELECT Name || ' ' || printf('%o', POSIXPermissions & 4095) FROM Files");
    const QString out = tempPath(u"out/modes"_s);
    QVariantList paths;
    for (const Case &c : cases)
        paths << QString(sourceOf(u"Modes"_s) + u'/' + c.name);
    const QVariantMap completed = restore(u"restoreLastVersionOfFiles_fromPaths_toPath_forBackupPlan_"_s, {u"modes"_s, paths, out, info.id()});
    EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_TRUE(rows.contains(c.name + u" 600"_s)) << rows.join(u", "_s).toStdString();
        const QString stored = testsupport::BackupTree(planFolderOf(info)).destinationOf(sourceOf(u"Modes"_s) + u'/' + c.name);
        const QVariantList versions = testsupport::BackupTree::versionsOf(stored);
        ASSERT_EQ(versions.size(), c.bytes.isEmpty() ? 1 : 2);
        const QVariantList records = versions.last().toMap().value(u"versionMetadataList"_s).toList();
        ASSERT_FALSE(records.isEmpty());
        EXPECT_EQ(records.last().toMap().value(u"POSIXPermissions"_s).toLongLong() & 07777, 0600);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(stored).constData(), &st), 0);
        // A chmod alone is recorded, not copied: the current copy keeps the mode it was written with.
        EXPECT_EQ(st.st_mode & 07777, c.bytes.isEmpty() ? 0640u : 0600u);
        const QString restored = out + u'/' + c.name;
        EXPECT_EQ(testsupport::fileContents(restored), c.bytes.isEmpty() ? first.value(c.name) : c.bytes);
        ASSERT_EQ(::stat(QFile::encodeName(restored).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// A user's several named files, restored side by side as that user into one folder: each file has
// its own outcome. The one whose name root's file takes there is refused and that file left alone;
// the others come back whole, the user's own.
TEST_F(HVKestroveDRestoreTest, SeveralNamedFilesAreRestoredAsTheCallerEachWithItsOwnOutcome)
{
    constexpr uid_t kCaller = 65534;
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 12; ++i)
        files.insert(u"f%1.txt"_s.arg(i, 2, 10, QChar(u'0')), QByteArray("words of file ") + QByteArray::number(i));
    files.insert(u"sub/taken.txt"_s, "the backed-up words");
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        writeFile(u"sources/Theirs/"_s + it.key(), it.value());
    // The caller reaches the test's folders, and the target folder is its own.
    const QString out = tempPath(u"out/theirs"_s);
    ASSERT_TRUE(QDir().mkpath(out));
    for (const QString &folder : {tempPath(QString()), tempPath(u"out"_s), tempPath(u"sources"_s), sourceOf(u"Theirs"_s),
                                  QString(sourceOf(u"Theirs"_s) + u"/sub"_s), tempPath(u"destinations"_s)}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0) << folder.toStdString();
    }
    ASSERT_EQ(::chown(QFile::encodeName(out).constData(), kCaller, kCaller), 0);
    const QString taken = writeFile(u"out/theirs/taken.txt"_s, "root's own words");

    TLBackupPlanInfo info = treePlan(u"Theirs"_s);
    info.setUID(kCaller);
    info.setGID(kCaller);
    addPlanAsRoot(info);
    ASSERT_FALSE(HasFatalFailure());
    const testsupport::ComparisonResult result = waitUntilBackedUp(info, options);
    ASSERT_TRUE(result.matches()) << result.summary().toStdString();

    QVariantList paths;
    for (const QString &name : files.keys())
        paths << QString(sourceOf(u"Theirs"_s) + u'/' + name);
    const QJsonArray arguments{u"theirs"_s, QJsonArray::fromVariantList(paths), out, info.id()};
    std::unique_ptr<QProcess> client =
        clientAs(kCaller, {u"call"_s, u"restoreLastVersionOfFiles_fromPaths_toPath_forBackupPlan_"_s,
                           QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))});
    client->start();
    ASSERT_TRUE(client->waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(client->readAllStandardOutput()).trimmed(), u"ok"_s) << client->readAllStandardError().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(kCompleted, u"theirs"_s).isEmpty(); }, 60000))
        << log->summary().toStdString() << daemon->logText().toStdString();

    const QVariantMap completed = log->of(kCompleted, u"theirs"_s).first();
    EXPECT_EQ(failedFiles(completed), (QMap<QString, QString>{{QString(sourceOf(u"Theirs"_s) + u"/sub/taken.txt"_s), kNameTaken}}));
    EXPECT_EQ(log->of(u"restoringNotification:path:"_s, u"theirs"_s).size(), files.size()) << "one notification per file";
    EXPECT_EQ(testsupport::fileContents(taken), "root's own words");
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key() == u"sub/taken.txt"_s)
            continue;
        const QString restored = out + u'/' + it.key();
        SCOPED_TRACE(restored.toStdString());
        EXPECT_EQ(testsupport::fileContents(restored), it.value());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(restored).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kCaller) << "written as the caller";
    }
}

TEST_F(HVKestroveDRestoreTest, ASecurePlanRestoresDecipheredAndABareRegistrationNeedsItsPassword)
{
    const TLBackupPlanInfo info = backedUpPlan(u"Vault"_s, {{u"secret.txt"_s, "nobody reads this on the disk"}}, true);
    const QString file = sourceOf(u"Vault"_s) + u"/secret.txt"_s;
    EXPECT_NE(testsupport::fileContents(testsupport::BackupTree(planFolderOf(info)).destinationOf(file)),
              "nobody reads this on the disk");

    QVariantMap completed = restore(u"restoreLastVersionOfFile_fromPath_toPath_forBackupPlan_"_s,
                                    {u"plan"_s, file, tempPath(u"out/plan"_s), info.id()});
    EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
    EXPECT_EQ(testsupport::fileContents(tempPath(u"out/plan/secret.txt"_s)), "nobody reads this on the disk");

    EXPECT_EQ(call(u"registerDevice_forBackupPlan_"_s, {info.deviceInfo(), planDictionary(info, "not the password")}),
              QVariant(QString()));
    const QString handle =
        call(u"registerDevice_forBackupPlan_"_s, {info.deviceInfo(), planDictionary(info, "a long plan password")}).toString();
    ASSERT_FALSE(handle.isEmpty()) << daemon->logText().toStdString();
    completed = restore(u"restoreLastVersionOfFiles_fromPaths_toPath_forDestinationDevice_andBackupPlan_"_s,
                        {u"bare"_s, QVariantList{file}, tempPath(u"out/bare"_s), handle, planDictionary(info, {})});
    EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
    EXPECT_EQ(testsupport::fileContents(tempPath(u"out/bare/secret.txt"_s)), "nobody reads this on the disk");
}

TEST_F(HVKestroveDRestoreTest, ASecurePlansResourceForkIsStoredEncipheredAndRestoresDeciphered)
{
    const QByteArray fork = QByteArray("a fork nobody reads on the disk ").repeated(40);
    const auto forkOf = [](const QString &path) {
        QByteArray value(70000, '\0');
        const ssize_t n = platform::fs::ExtendedAttributes::get(AT_FDCWD, QFile::encodeName(path).constData(),
                                                                platform::fs::kResourceForkAttribute, value.data(), size_t(value.size()));
        return n < 0 ? QByteArray() : value.left(n);
    };
    // With data and without: an empty file's fork carries the cipher stream's vector itself.
    const QMap<QString, QByteArray> files{{u"forked.txt"_s, "data beside the fork"}, {u"Icon"_s, QByteArray()}};
    const QString root = sourceOf(u"Forks"_s);
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        writeFile(u"sources/Forks/"_s + it.key(), it.value());
    if (!testsupport::XattrFolder::supportsUserAttributes(root))
        GTEST_SKIP() << "the sources' file system keeps no user extended attributes";
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        ASSERT_EQ(platform::fs::ExtendedAttributes::set(AT_FDCWD, QFile::encodeName(root + u'/' + it.key()).constData(),
                                                        platform::fs::kResourceForkAttribute, fork.constData(), size_t(fork.size()), 0),
                  0);
    options.secure = true;
    const TLBackupPlanInfo info = treePlan(u"Forks"_s, 2, true);
    addPlanAsRoot(info);
    const testsupport::ComparisonResult result = waitUntilBackedUp(info, options);
    ASSERT_TRUE(result.matches()) << result.summary().toStdString();

    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QString file = root + u'/' + it.key();
        const QByteArray stored = forkOf(testsupport::BackupTree(planFolderOf(info)).destinationOf(file));
        EXPECT_FALSE(stored.isEmpty());
        EXPECT_FALSE(stored.contains("nobody reads"));
        const QString out = tempPath(u"out/"_s + it.key());
        const QVariantMap completed = restore(u"restoreLastVersionOfFile_fromPath_toPath_forBackupPlan_"_s,
                                              {it.key(), file, out, info.id()});
        EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
        EXPECT_EQ(testsupport::fileContents(out + u'/' + it.key()), it.value());
        EXPECT_TRUE(forkOf(out + u'/' + it.key()) == fork);
    }
}

TEST_F(HVKestroveDRestoreTest, VersionListsAndFolderListingsOfAPlanAndOfARegisteredDestination)
{
    const TLBackupPlanInfo info =
        backedUpPlan(u"Browse"_s, {{u"top.txt"_s, "one"}, {u"sub/inner.txt"_s, "two"}, {u"sub/deeper/x.txt"_s, "three"}});
    const QString root = sourceOf(u"Browse"_s);
    const QString versionsSelector = u"versionsNotification:versions:"_s;
    const QString listingSelector = u"directoryContentsNotification:files:directories:isLastBatch:"_s;
    auto names = [](const QVariant &entries) {
        QStringList found;
        for (const QVariant &entry : entries.toList())
            found << entry.toMap().value(u"Name"_s).toString();
        found.sort();
        return found;
    };

    // The versions of a file, and of one never backed up (an empty list).
    call(u"requestVersions_path_forBackupPlan_"_s, {u"v1"_s, QString(root + u"/top.txt"_s), info.id()});
    call(u"requestVersions_path_forBackupPlan_"_s, {u"v2"_s, QString(root + u"/never.txt"_s), info.id()});
    ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(versionsSelector, u"v2"_s).isEmpty(); }, 30000));
    ASSERT_EQ(log->of(versionsSelector, u"v1"_s).size(), 1);
    EXPECT_EQ(log->of(versionsSelector, u"v1"_s).first().value(u"param2"_s).toList().size(), 1);
    EXPECT_TRUE(log->of(versionsSelector, u"v2"_s).first().value(u"param2"_s).toList().isEmpty());

    // The plan's listing of its source root: files present and folders (options 2 | 8).
    call(u"requestDirectoryContents_path_forBackupPlan_andFilter_options_"_s, {u"l1"_s, root, info.id(), QVariantMap(), 10u});
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const QList<QVariantMap> heard = log->of(listingSelector, u"l1"_s);
            return !heard.isEmpty() && heard.last().value(u"param4"_s).toBool();
        },
        30000));
    QVariantMap listing = log->of(listingSelector, u"l1"_s).last();
    EXPECT_EQ(names(listing.value(u"param2"_s)), QStringList{u"top.txt"_s});
    EXPECT_EQ(names(listing.value(u"param3"_s)), QStringList{u"sub"_s});
    EXPECT_EQ(listing.value(u"param2"_s).toList().first().toMap().value(u"Properties"_s), QVariant(qint32(4)));

    // The same folder through the registered destination: files from their version lists.
    const QString handle = call(u"registerDevice_forBackupPlan_"_s, {info.deviceInfo(), planDictionary(info, {})}).toString();
    ASSERT_FALSE(handle.isEmpty());
    call(u"requestDirectoryContents_path_forDestinationDevice_andFilter_options_"_s,
         {u"l2"_s, QString(root + u"/sub"_s), handle, QVariantMap(), 0u});
    call(u"requestVersions_path_forDestinationDevice_"_s, {u"v3"_s, QString(root + u"/sub/inner.txt"_s), handle});
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return !log->of(listingSelector, u"l2"_s).isEmpty() && !log->of(versionsSelector, u"v3"_s).isEmpty(); }, 30000));
    listing = log->of(listingSelector, u"l2"_s).last();
    EXPECT_TRUE(listing.value(u"param4"_s).toBool());
    EXPECT_EQ(names(listing.value(u"param2"_s)), QStringList{u"inner.txt"_s});
    EXPECT_EQ(listing.value(u"param2"_s).toList().first().toMap().value(u"OriginalName"_s), QVariant(u"inner.txt"_s));
    EXPECT_EQ(names(listing.value(u"param3"_s)), QStringList{u"deeper"_s});
    EXPECT_EQ(log->of(versionsSelector, u"v3"_s).first().value(u"param2"_s).toList().size(), 1);
}

TEST_F(HVKestroveDRestoreTest, SearchesOfAPlanAndOfARegisteredDestinationAndAnAbortedOne)
{
    const TLBackupPlanInfo info = backedUpPlan(u"Find"_s, {{u"Report 100%.txt"_s, "a"},
                                                           {u"sub/report_b.txt"_s, "b"},
                                                           {u"sub/other.txt"_s, "c"},
                                                           {u"sub/REPORTX.txt"_s, "d"}});
    const QString root = sourceOf(u"Find"_s);
    const QString selector = u"searchResultsNotification:files:isLastBatch:"_s;
    auto hitsOf = [&](const QString &id) {
        QStringList names;
        for (const QVariantMap &heard : log->of(selector, id))
            for (const QVariant &entry : heard.value(u"param2"_s).toList())
                names << entry.toMap().value(u"Name"_s).toString();
        names.sort();
        return names;
    };
    auto ended = [&](const QString &id) {
        const QList<QVariantMap> heard = log->of(selector, id);
        return !heard.isEmpty() && heard.last().value(u"param3"_s).toBool();
    };

    // "%" and "_" are plain characters; ASCII letter case is ignored.
    const struct {
        QString id;
        QString keyword;
        QStringList expected;
    } searches[] = {
        {u"s1"_s, u"report"_s, {u"REPORTX.txt"_s, u"Report 100%.txt"_s, u"report_b.txt"_s}},
        {u"s2"_s, u"100%"_s, {u"Report 100%.txt"_s}},
        {u"s3"_s, u"t_b"_s, {u"report_b.txt"_s}},
        {u"s4"_s, u"%"_s, {u"Report 100%.txt"_s}},
    };
    for (const auto &search : searches)
        call(u"search_keyword_inBackupPlan_options_"_s, {search.id, search.keyword, info.id(), 3u});
    for (const auto &search : searches) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return ended(search.id); }, 30000)) << search.id.toStdString();
        EXPECT_EQ(hitsOf(search.id), search.expected) << search.id.toStdString();
    }
    const QVariantMap hit = log->of(selector, u"s3"_s).first().value(u"param2"_s).toList().first().toMap();
    EXPECT_EQ(hit.value(u"Path"_s), QVariant(QString(root + u"/sub"_s)));

    // Through the registered destination: the whole tree walked, the last batch empty.
    const QString handle = call(u"registerDevice_forBackupPlan_"_s, {info.deviceInfo(), planDictionary(info, {})}).toString();
    ASSERT_FALSE(handle.isEmpty());
    call(u"search_keyword_forDestinationDevice_options_"_s, {u"b1"_s, u"RePoRt"_s, handle, 0u});
    ASSERT_TRUE(testsupport::spinUntil([&] { return ended(u"b1"_s); }, 30000));
    EXPECT_EQ(hitsOf(u"b1"_s), (QStringList{u"REPORTX.txt"_s, u"Report 100%.txt"_s, u"report_b.txt"_s}));
    EXPECT_TRUE(log->of(selector, u"b1"_s).last().value(u"param2"_s).toList().isEmpty());

    // An aborted search ends with exactly one last batch (the abort's empty one, unless the search
    // had already ended by itself).
    call(u"search_keyword_forDestinationDevice_options_"_s, {u"b2"_s, u"report"_s, handle, 0u});
    call(u"abortSearchRequest_"_s, {u"b2"_s});
    ASSERT_TRUE(testsupport::spinUntil([&] { return ended(u"b2"_s); }, 30000));
    testsupport::spinUntil([] { return false; }, 2500);
    int lastBatches = 0;
    for (const QVariantMap &heard : log->of(selector, u"b2"_s))
        lastBatches += heard.value(u"param3"_s).toBool() ? 1 : 0;
    EXPECT_EQ(lastBatches, 1);
}

TEST_F(HVKestroveDRestoreTest, SnapshotsOfAPlanAreItsKeptDaysAndThoseOfARegisteredDestinationAreComputed)
{
    const TLBackupPlanInfo info = backedUpPlan(u"Days"_s, {{u"a.txt"_s, "a"}, {u"sub/b.txt"_s, "b"}});
    const QString selector = u"fetchSnapshotsResultsNotification:snapshots:isLastBatch:"_s;
    auto lastOf = [&](const QString &id) -> std::optional<QVariantMap> {
        const QList<QVariantMap> heard = log->of(selector, id);
        if (heard.isEmpty() || !heard.last().value(u"param3"_s).toBool())
            return std::nullopt;
        return heard.last();
    };

    // The plan keeps its days: answered at once, in one last batch.
    call(u"requestSnapshots_forBackupPlan_andFilter_"_s, {u"p1"_s, info.id(), QVariantMap()});
    ASSERT_TRUE(testsupport::spinUntil([&] { return lastOf(u"p1"_s).has_value(); }, 30000));
    EXPECT_EQ(log->of(selector, u"p1"_s).size(), 1);
    const QVariantList kept = lastOf(u"p1"_s)->value(u"param2"_s).toList();
    ASSERT_EQ(kept.size(), 1) << "everything was stored today";

    // Through the registered destination the days are computed from the version lists.
    const QString handle = call(u"registerDevice_forBackupPlan_"_s, {info.deviceInfo(), planDictionary(info, {})}).toString();
    ASSERT_FALSE(handle.isEmpty());
    call(u"requestSnapshots_forDestinationDevice_andFilter_"_s, {u"b1"_s, handle, QVariantMap()});
    ASSERT_TRUE(testsupport::spinUntil([&] { return lastOf(u"b1"_s).has_value(); }, 30000));
    const QVariantList computed = lastOf(u"b1"_s)->value(u"param2"_s).toList();
    ASSERT_EQ(computed.size(), 1);
    EXPECT_EQ(computed.first().toDateTime().toLocalTime().date(), kept.first().toDateTime().toLocalTime().date());
}

// Days in the daemon's own time zone (New York, where the tests' Paris is six hours ahead): 09:00
// and 17:30 of one day are that day at 17:30, and 23:50 and 00:10 either side of its midnight are
// two days, though both fall on one day in Paris. A registered destination's walk answers 2,000
// version lists in its first batch and the rest in its last, which repeats the first's day.
TEST_F(HVKestroveDRestoreTest, SnapshotDaysFollowTheDaemonsTimeZoneInCumulativeBatches)
{
    const TLBackupPlanInfo info = backedUpPlan(u"Clock"_s, {{u"aaa/first.txt"_s, "0"},
                                                            {u"zzz/inner/b.txt"_s, "b"},
                                                            {u"zzz/inner/c.txt"_s, "c"},
                                                            {u"zzz/inner/d.txt"_s, "d"}});
    ASSERT_EQ(daemon->stop(), 0);
    const QTimeZone newYork("America/New_York");
    ASSERT_TRUE(newYork.isValid());
    auto at = [&](int day, int hour, int minute) { return QDateTime(QDate(2026, 1, day), QTime(hour, minute), newYork).toUTC(); };
    const testsupport::BackupTree tree(planFolderOf(info));
    const QString source = sourceOf(u"Clock"_s);
    auto redate = [&](const QString &relative, const QDateTime &created) {
        const QString metadata = testsupport::BackupTree::metadataPathOf(tree.destinationOf(source + u'/' + relative));
        QVariantList versions = testsupport::BackupTree::versionsOf(tree.destinationOf(source + u'/' + relative));
        ASSERT_EQ(versions.size(), 1) << relative.toStdString();
        QVariantMap last = versions.last().toMap();
        last.insert(u"creationDate"_s, created);
        versions.last() = last;
        QString error;
        ASSERT_TRUE(platform::plist::writeFile(metadata, versions, &error)) << error.toStdString();
    };
    redate(u"aaa/first.txt"_s, at(14, 9, 0));
    redate(u"zzz/inner/b.txt"_s, at(14, 17, 30));
    redate(u"zzz/inner/c.txt"_s, at(14, 23, 50));
    redate(u"zzz/inner/d.txt"_s, at(15, 0, 10));
    // 2,000 version lists in aaa, walked before zzz: the first batch's.
    const QString firstList = testsupport::BackupTree::metadataPathOf(tree.destinationOf(source + u"/aaa/first.txt"_s));
    const QByteArray firstBytes = testsupport::fileContents(firstList);
    for (int i = 1; i < 2000; ++i) {
        QFile copy(QFileInfo(firstList).path() + u"/.Tolvane copy%1.txt.plist"_s.arg(i));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly) && copy.write(firstBytes) == firstBytes.size());
    }

    // The daemon alone runs in New York time; the test's own zone is put back whatever happens.
    const QByteArray testZone = qgetenv("TZ");
    const auto putBack = qScopeGuard([&] {
        qputenv("TZ", testZone);
        ::tzset();
    });
    qputenv("TZ", "America/New_York");
    ASSERT_TRUE(daemon->start());
    qputenv("TZ", testZone);
    ::tzset();
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();

    const QString handle = call(u"registerDevice_forBackupPlan_"_s, {info.deviceInfo(), planDictionary(info, {})}).toString();
    ASSERT_FALSE(handle.isEmpty());
    const QString selector = u"fetchSnapshotsResultsNotification:snapshots:isLastBatch:"_s;
    call(u"requestSnapshots_forDestinationDevice_andFilter_"_s, {u"ny"_s, handle, QVariantMap()});
    // The walk of 2,000 version lists takes some 40 s under the sanitizers beside other tests; the
    // bound is for a machine busier still.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const QList<QVariantMap> heard = log->of(selector, u"ny"_s);
            return !heard.isEmpty() && heard.last().value(u"param3"_s).toBool();
        },
        180000));
    QList<QList<QDateTime>> batches;
    for (const QVariantMap &heard : log->of(selector, u"ny"_s)) {
        QList<QDateTime> days;
        for (const QVariant &day : heard.value(u"param2"_s).toList())
            days << day.toDateTime().toUTC();
        batches << days;
    }
    ASSERT_EQ(batches.size(), 2);
    EXPECT_EQ(batches.first(), QList<QDateTime>{at(14, 9, 0)});
    EXPECT_EQ(batches.last(), (QList<QDateTime>{at(14, 23, 50), at(15, 0, 10)}));
}

TEST_F(HVKestroveDRestoreTest, FolderRestoresKeepTheirLayoutLeaveOutExclusionsAndTakeOtherVersions)
{
    // 120 files: 100 in a/, 2 in a/skip/ and 18 in a/keep/.
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 100; ++i)
        files.insert(u"a/f%1.txt"_s.arg(i, 3, 10, QLatin1Char('0')), QByteArray::number(i));
    files.insert(u"a/skip/s1.txt"_s, "s1");
    files.insert(u"a/skip/s2.txt"_s, "s2");
    for (int i = 0; i < 18; ++i)
        files.insert(u"a/keep/k%1.txt"_s.arg(i), "k" + QByteArray::number(i));
    const TLBackupPlanInfo info = backedUpPlan(u"Tree"_s, files);
    const QString from = sourceOf(u"Tree"_s) + u"/a"_s;
    const QString edited = from + u"/f000.txt"_s;
    writeFile(u"edits/f000.txt"_s, "the edit");
    ASSERT_EQ(::rename(QFile::encodeName(tempPath(u"edits/f000.txt"_s)).constData(), QFile::encodeName(edited).constData()), 0);
    ASSERT_TRUE(waitUntilBackedUp(info, options).matches());
    const QVariantList versions = testsupport::BackupTree::versionsOf(testsupport::BackupTree(planFolderOf(info)).destinationOf(edited));
    ASSERT_EQ(versions.size(), 2);
    const QString firstVersion = TLVersionInfo(versions.first().toMap()).id();

    // Into another folder: the files keep their layout below the from path's last component; a key
    // ending in "/" leaves out its subtree, a key without it only the path equal to it.
    const QString out = tempPath(u"out/tree"_s);
    const QVariantList dontRestore{QString(from + u"/skip/"_s), QString(from + u"/keep"_s), QString(from + u"/f001.txt"_s)};
    const QVariantMap otherVersions{{edited, firstVersion}};
    QVariantMap completed = restore(
        u"recursiveRestore_fromPath_toPath_forBackupPlan_andFilter_snapshotDate_options_dontRestore_otherVersionFiles_"_s,
        {u"folder"_s, from, out, info.id(), QVariantMap(), QVariantMap(), 3u, dontRestore, otherVersions});
    EXPECT_EQ(completed.value(u"param2"_s), QVariant(info.id()));
    EXPECT_EQ(completed.value(u"param3"_s), QVariant(out));
    EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
    EXPECT_EQ(log->of(u"restoringNotification:path:"_s, u"folder"_s).size(), 117);
    EXPECT_EQ(testsupport::fileContents(out + u"/a/f000.txt"_s), "0") << "the version named for it";
    EXPECT_EQ(testsupport::fileContents(out + u"/a/f099.txt"_s), "99");
    EXPECT_FALSE(QFileInfo::exists(out + u"/a/f001.txt"_s));
    EXPECT_FALSE(QFileInfo::exists(out + u"/a/skip"_s));
    EXPECT_EQ(testsupport::fileContents(out + u"/a/keep/k17.txt"_s), "k17");
    EXPECT_EQ(QDir(out + u"/a/keep"_s).entryList(QDir::Files).size(), 18);

    // Without a to path every file goes back to its own folder.
    ASSERT_TRUE(QFile::remove(from + u"/keep/k3.txt"_s));
    ASSERT_TRUE(QFile::remove(from + u"/keep/k4.txt"_s));
    completed = restore(
        u"recursiveRestore_fromPath_toPath_forBackupPlan_andFilter_snapshotDate_options_dontRestore_otherVersionFiles_"_s,
        {u"own"_s, QString(from + u"/keep"_s), QString(), info.id(), QVariantMap(), QVariantMap(), 3u, QVariantList(), QVariantMap()});
    EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
    EXPECT_EQ(log->of(u"restoringNotification:path:"_s, u"own"_s).size(), 18) << daemon->logText().toStdString();
    EXPECT_EQ(testsupport::fileContents(from + u"/keep/k3.txt"_s), "k3");
    EXPECT_EQ(testsupport::fileContents(from + u"/keep/k4.txt"_s), "k4");

    // The same through the registered destination, in one walk.
    const QString handle = call(u"registerDevice_forBackupPlan_"_s, {info.deviceInfo(), planDictionary(info, {})}).toString();
    ASSERT_FALSE(handle.isEmpty()) << daemon->logText().toStdString();
    const QString bareOut = tempPath(u"out/bare"_s);
    completed = restore(
        u"recursiveRestore_fromPath_toPath_forDestinationDevice_andBackupPlan_andFilter_snapshotDate_options_dontRestore_otherVersionFiles_"_s,
        {u"bare"_s, from, bareOut, handle, planDictionary(info, {}), QVariantMap(), QVariantMap(), 0u, dontRestore, otherVersions});
    EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
    EXPECT_EQ(completed.value(u"param3"_s), QVariant(bareOut));
    EXPECT_EQ(log->of(u"restoringNotification:path:"_s, u"bare"_s).size(), 117);
    EXPECT_EQ(testsupport::fileContents(bareOut + u"/a/f000.txt"_s), "0");
    EXPECT_EQ(testsupport::fileContents(bareOut + u"/a/keep/k0.txt"_s), "k0");
    EXPECT_FALSE(QFileInfo::exists(bareOut + u"/a/skip"_s));
    EXPECT_FALSE(QFileInfo::exists(bareOut + u"/a/f001.txt"_s));

    // For a user: no target folder is named, the files go back to their own folder.
    ASSERT_TRUE(QFile::remove(from + u"/skip/s1.txt"_s));
    completed = restore(
        u"recursiveRestore_fromPath_fromUser_toUser_uid_gid_forBackupPlan_andFilter_snapshotDate_options_dontRestore_otherVersionFiles_"_s,
        {u"user"_s, QString(from + u"/skip"_s), u"root"_s, u"root"_s, 0u, 0u, info.id(), QVariantMap(), QVariantMap(), 3u,
         QVariantList(), QVariantMap()});
    EXPECT_FALSE(completed.contains(u"param3"_s));
    EXPECT_TRUE(failureMessages(completed).isEmpty()) << failureMessages(completed).join(u'\n').toStdString();
    EXPECT_EQ(testsupport::fileContents(from + u"/skip/s1.txt"_s), "s1");
    call(u"unregisterDevice_"_s, {handle});
}

TEST_F(HVKestroveDRestoreTest, EveryDeletedFileComesBackButNeverOverAnItemThatExistsAgain)
{
    const TLBackupPlanInfo info =
        backedUpPlan(u"Gone"_s, {{u"x.txt"_s, "x words"}, {u"stays.txt"_s, "stays"}, {u"sub/z.txt"_s, "z words"}});
    const QString root = sourceOf(u"Gone"_s);
    ASSERT_TRUE(QFile::remove(root + u"/x.txt"_s));
    ASSERT_TRUE(QFile::remove(root + u"/sub/z.txt"_s));
    options.keptDeleted = QStringList{root + u"/x.txt"_s, root + u"/sub/z.txt"_s};
    // The scan moves both rows to DeletedFiles.
    ASSERT_TRUE(waitUntilDeletedRows(info, {u"x.txt"_s, u"z.txt"_s}));
    ASSERT_TRUE(waitUntilBackedUp(info, options).matches());
    // z.txt exists again, newer than the catalogue knows, until the daemon's next scan.
    writeFile(u"Gone-new/z.txt"_s, "newer words");
    ASSERT_EQ(::rename(QFile::encodeName(tempPath(u"Gone-new/z.txt"_s)).constData(),
                       QFile::encodeName(root + u"/sub/z.txt"_s).constData()),
              0);

    const QVariantMap completed = restore(u"restoreAllDeleted_forBackupPlan_andFilter_"_s, {u"deleted"_s, info.id(), QVariantMap()});
    EXPECT_EQ(completed.value(u"param2"_s), QVariant(info.id()));
    EXPECT_FALSE(completed.contains(u"param3"_s));
    EXPECT_EQ(testsupport::fileContents(root + u"/x.txt"_s), "x words");
    EXPECT_EQ(testsupport::fileContents(root + u"/sub/z.txt"_s), "newer words") << "the item there is kept";
    // It is listed as failed either way: as a name taken, or, when the daemon's scan saw it first
    // (its Files row passes the deleted one over), as a newer file kept.
    const QMap<QString, QString> failed = failedFiles(completed);
    EXPECT_EQ(failed.keys(), QStringList{root + u"/sub/z.txt"_s}) << failureMessages(completed).join(u'\n').toStdString();
    EXPECT_TRUE((QStringList{kNameTaken, kNewerKept}).contains(failed.value(root + u"/sub/z.txt"_s)))
        << failed.value(root + u"/sub/z.txt"_s).toStdString();
}

namespace {

const QString kRestoring = u"restoringNotification:path:"_s;
const QString kFolderRestore =
    u"recursiveRestore_fromPath_toPath_forBackupPlan_andFilter_snapshotDate_options_dontRestore_otherVersionFiles_"_s;
const QString kBareFolderRestore =
    u"recursiveRestore_fromPath_toPath_forDestinationDevice_andBackupPlan_andFilter_snapshotDate_options_dontRestore_otherVersionFiles_"_s;

// 120 small files named <prefix>000.txt... in one folder.
QMap<QString, QByteArray> hundredTwentyFiles(const QString &folder, const QString &prefix)
{
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 120; ++i)
        files.insert(folder + u'/' + prefix + u"%1.txt"_s.arg(i, 3, 10, QLatin1Char('0')), prefix.toUtf8() + QByteArray::number(i));
    return files;
}

// Runs statements on a catalogue file the daemon has open; whether they all ran.
bool catalogueExec(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    bool ran = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (ran) {
        sqlite3_busy_timeout(db, 10000);
        ran = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_close(db);
    return ran;
}

// A selection that refuses everything the tests restore: only a folder that does not exist.
QVariantMap refusingFilter()
{
    TLDirectoryFilter filter(u"/nowhere/at/all"_s);
    return TLCoder::encode(filter, TLCoder::Kind::Keyed).toMap();
}

class HVKestroveDFolderRestoreTest : public HVKestroveDRestoreTest {
protected:
    // Sends a one-way method without waiting for anything.
    void send(const QString &member, const QVariantList &arguments)
    {
        TLDaemonCommandsClient client(*connection);
        const TLDaemonCommandsClient::CallResult result = client.callMember(member, arguments);
        EXPECT_FALSE(result.isError()) << member.toStdString() << ": " << result.errorMessage().toStdString();
    }
    bool completed(const QString &id) const { return !log->of(kCompleted, id).isEmpty(); }
    qsizetype restoredCount(const QString &id) const { return log->of(kRestoring, id).size(); }

    // The "restoring" notifications of these requests as runs: (request, files in a row).
    QList<std::pair<QString, int>> restoringRuns(const QStringList &ids) const
    {
        QList<std::pair<QString, int>> runs;
        for (const QVariantMap &heard : log->of(kRestoring)) {
            const QString id = heard.value(u"param1"_s).toString();
            if (!ids.contains(id))
                continue;
            if (!runs.isEmpty() && runs.last().first == id)
                ++runs.last().second;
            else
                runs.append({id, 1});
        }
        return runs;
    }

    bool isConnected(const QString &planId) const
    {
        const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(planId);
        return properties && properties->connected();
    }
};

} // namespace

// A plan's destination goes away (its plan folder renamed): its restores wait, one aborted there
// ends at once, and the waiting ones go on when the folder is back. Folder restores of 120 files
// take turns of 50 files, and one aborted between its turns ends there.
TEST_F(HVKestroveDFolderRestoreTest, RestoresWaitForAGoneDestinationAndFolderRestoresTakeTurnsOf50Files)
{
    const TLBackupPlanInfo away = backedUpPlan(u"Away"_s, {{u"x.txt"_s, "x words"}, {u"sub/y.txt"_s, "y words"}});
    QMap<QString, QByteArray> files = hundredTwentyFiles(u"a"_s, u"f"_s);
    files.insert(hundredTwentyFiles(u"b"_s, u"g"_s));
    const TLBackupPlanInfo slices = backedUpPlan(u"Slices"_s, files);
    const QString awayRoot = sourceOf(u"Away"_s);
    const QString slicesRoot = sourceOf(u"Slices"_s);
    auto folderRestore = [&](const QString &id, const QString &folder, const QString &out) {
        send(kFolderRestore, {id, QString(slicesRoot + u'/' + folder), tempPath(out), slices.id(), QVariantMap(), QVariantMap(), 3u,
                              QVariantList(), QVariantMap()});
    };

    // The destination goes: the plan lets it go within a few of its checks.
    const QString planFolder = planFolderOf(away);
    ASSERT_TRUE(QDir().rename(planFolder, planFolder + u"-moved"_s));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !isConnected(away.id()); }, 60000)) << daemon->logText().right(4000).toStdString();

    // A folder restore waits there until its abort, which ends it while the destination is gone.
    send(kFolderRestore, {u"gone-aborted"_s, awayRoot, tempPath(u"out/gone-aborted"_s), away.id(), QVariantMap(), QVariantMap(), 3u,
                          QVariantList(), QVariantMap()});
    testsupport::spinUntil([] { return false; }, 1500);
    EXPECT_FALSE(completed(u"gone-aborted"_s));
    send(u"abortRestoreRequest_"_s, {u"gone-aborted"_s});
    ASSERT_TRUE(testsupport::spinUntil([&] { return completed(u"gone-aborted"_s); }, 30000));
    EXPECT_FALSE(isConnected(away.id()));
    EXPECT_EQ(restoredCount(u"gone-aborted"_s), 0);
    EXPECT_FALSE(QFileInfo::exists(tempPath(u"out/gone-aborted"_s)));

    // A file restore of the gone plan waits, and so do the folder restores queued behind it.
    send(u"restoreLastVersionOfFile_fromPath_toPath_forBackupPlan_"_s,
         {u"gone-waits"_s, QString(awayRoot + u"/x.txt"_s), tempPath(u"out/gone-waits"_s), away.id()});
    testsupport::spinUntil([] { return false; }, 500);
    folderRestore(u"A"_s, u"a"_s, u"out/A"_s);
    folderRestore(u"B"_s, u"b"_s, u"out/B"_s);
    testsupport::spinUntil([] { return false; }, 2000);
    EXPECT_FALSE(completed(u"gone-waits"_s));
    EXPECT_EQ(restoredCount(u"A"_s) + restoredCount(u"B"_s), 0);

    // The destination is back: everything completes.
    ASSERT_TRUE(QDir().rename(planFolder + u"-moved"_s, planFolder));
    ASSERT_TRUE(testsupport::spinUntil([&] { return completed(u"gone-waits"_s); }, 90000)) << daemon->logText().right(4000).toStdString();
    EXPECT_TRUE(failureMessages(log->of(kCompleted, u"gone-waits"_s).first()).isEmpty());
    EXPECT_EQ(testsupport::fileContents(tempPath(u"out/gone-waits/x.txt"_s)), "x words");
    ASSERT_TRUE(testsupport::spinUntil([&] { return completed(u"A"_s) && completed(u"B"_s); }, 90000));

    // Three turns each (50, 50, 20), the two requests taking turns.
    const QList<std::pair<QString, int>> runs = restoringRuns({u"A"_s, u"B"_s});
    QList<int> lengths;
    for (const auto &[id, length] : runs)
        lengths << length;
    EXPECT_EQ(lengths, (QList<int>{50, 50, 50, 50, 20, 20}));
    for (qsizetype i = 1; i < runs.size(); ++i)
        EXPECT_NE(runs.at(i).first, runs.at(i - 1).first);
    EXPECT_EQ(QDir(tempPath(u"out/A/a"_s)).entryList(QDir::Files).size(), 120);
    EXPECT_EQ(QDir(tempPath(u"out/B/b"_s)).entryList(QDir::Files).size(), 120);

    // An abort while a request waits for its next turn: it ends with one completion, nothing more
    // restored; the other goes on to its end. The abort is sent once the other's turn has begun;
    // the notices arrive a little late, so on a fast machine the aborted one may already have had
    // its last turn: then the pair is tried again.
    bool abortedBetweenTurns = false;
    for (int attempt = 0; attempt < 5 && !abortedBetweenTurns; ++attempt) {
        const QString c = u"C%1"_s.arg(attempt);
        const QString d = u"D%1"_s.arg(attempt);
        folderRestore(c, u"a"_s, u"out/"_s + c);
        folderRestore(d, u"b"_s, u"out/"_s + d);
        ASSERT_TRUE(testsupport::spinUntil([&] { return restoredCount(d) > 0; }, 60000));
        send(u"abortRestoreRequest_"_s, {c});
        ASSERT_TRUE(testsupport::spinUntil([&] { return completed(c) && completed(d); }, 90000));
        testsupport::spinUntil([] { return false; }, 1000);
        EXPECT_EQ(log->of(kCompleted, c).size(), 1);
        EXPECT_GE(restoredCount(c), 50);
        EXPECT_EQ(restoredCount(c), QDir(tempPath(u"out/"_s + c + u"/a"_s)).entryList(QDir::Files).size());
        EXPECT_EQ(restoredCount(d), 120);
        abortedBetweenTurns = restoredCount(c) < 120;
    }
    EXPECT_TRUE(abortedBetweenTurns) << "the abort never came while the request waited for its turn";

    // A folder restore alone, its next turn's files started while a turn ends, aborted after its
    // first files: one completion, every file it named is in place, nothing after the abort.
    bool abortedMidway = false;
    for (int attempt = 0; attempt < 5 && !abortedMidway; ++attempt) {
        const QString e = u"E%1"_s.arg(attempt);
        folderRestore(e, u"b"_s, u"out/"_s + e);
        ASSERT_TRUE(testsupport::spinUntil([&] { return restoredCount(e) > 0; }, 60000));
        send(u"abortRestoreRequest_"_s, {e});
        ASSERT_TRUE(testsupport::spinUntil([&] { return completed(e); }, 90000));
        testsupport::spinUntil([] { return false; }, 1000);
        EXPECT_EQ(log->of(kCompleted, e).size(), 1);
        EXPECT_EQ(restoredCount(e), QDir(tempPath(u"out/"_s + e + u"/b"_s)).entryList(QDir::Files).size());
        abortedMidway = restoredCount(e) < 120;
    }
    EXPECT_TRUE(abortedMidway) << "the abort never came before the restore's end";
}

// Through a registered destination: a folder the filter refuses restores nothing; a restore for a
// user (method 43) puts files back into their own folders; an abort stops a folder's walk between
// two of its files.
TEST_F(HVKestroveDFolderRestoreTest, ARegisteredDestinationsFolderRestoresForAUserRefusedByAFilterAndAborted)
{
    QMap<QString, QByteArray> files = hundredTwentyFiles(u"a"_s, u"f"_s);
    files.insert(u"keep/k1.txt"_s, "k1");
    files.insert(u"keep/k2.txt"_s, "k2");
    const TLBackupPlanInfo info = backedUpPlan(u"Bare"_s, files);
    const QString root = sourceOf(u"Bare"_s);
    const QString handle = call(u"registerDevice_forBackupPlan_"_s, {info.deviceInfo(), planDictionary(info, {})}).toString();
    ASSERT_FALSE(handle.isEmpty()) << daemon->logText().toStdString();

    QVariantMap done = restore(kBareFolderRestore, {u"refused"_s, root, tempPath(u"out/refused"_s), handle, planDictionary(info, {}),
                                                    refusingFilter(), QVariantMap(), 0u, QVariantList(), QVariantMap()});
    EXPECT_TRUE(failureMessages(done).isEmpty()) << failureMessages(done).join(u'\n').toStdString();
    EXPECT_EQ(restoredCount(u"refused"_s), 0);
    EXPECT_FALSE(QFileInfo::exists(tempPath(u"out/refused"_s)));

    ASSERT_TRUE(QFile::remove(root + u"/keep/k1.txt"_s));
    done = restore(
        u"recursiveRestore_fromPath_fromUser_toUser_uid_gid_forDestinationDevice_andBackupPlan_andFilter_snapshotDate_options_dontRestore_otherVersionFiles_"_s,
        {u"user"_s, QString(root + u"/keep"_s), u"root"_s, u"root"_s, 0u, 0u, handle, planDictionary(info, {}), QVariantMap(),
         QVariantMap(), 0u, QVariantList{QString(root + u"/keep/k2.txt"_s)}, QVariantMap()});
    EXPECT_FALSE(done.contains(u"param3"_s)) << "a restore for a user names no target folder";
    EXPECT_TRUE(failureMessages(done).isEmpty()) << failureMessages(done).join(u'\n').toStdString();
    EXPECT_EQ(testsupport::fileContents(root + u"/keep/k1.txt"_s), "k1");
    EXPECT_EQ(restoredCount(u"user"_s), 1) << "k2.txt is left out";

    // One folder of 120 files, aborted after its first file.
    send(kBareFolderRestore, {u"aborted"_s, QString(root + u"/a"_s), tempPath(u"out/aborted"_s), handle, planDictionary(info, {}),
                              QVariantMap(), QVariantMap(), 0u, QVariantList(), QVariantMap()});
    ASSERT_TRUE(testsupport::spinUntil([&] { return restoredCount(u"aborted"_s) > 0; }, 60000));
    send(u"abortRestoreRequest_"_s, {u"aborted"_s});
    ASSERT_TRUE(testsupport::spinUntil([&] { return completed(u"aborted"_s); }, 60000));
    testsupport::spinUntil([] { return false; }, 1000);
    EXPECT_LT(restoredCount(u"aborted"_s), 120);
    EXPECT_EQ(log->of(kCompleted, u"aborted"_s).size(), 1);
    call(u"unregisterDevice_"_s, {handle});
}

// A path in both Files and DeletedFiles (a catalogue can hold both rows): a folder restore brings
// it back once, from its present row, and a restore of every deleted file passes the deleted row
// over, keeping the newer file at its place and listing it as failed; so does a folder restore of
// deleted files back to their own place, while one into another folder passes it over unlisted.
// A filter that refuses everything restores no deleted file.
TEST_F(HVKestroveDFolderRestoreTest, APathBothPresentAndDeletedIsRestoredOnceAndItsDeletedRowKeepsTheNewerFile)
{
    const TLBackupPlanInfo info = backedUpPlan(u"Twice"_s, {{u"dup.txt"_s, "dup words"}, {u"gone.txt"_s, "gone words"}, {u"sub/k.txt"_s, "k"}});
    const QString root = sourceOf(u"Twice"_s);
    const QString catalogue = catalogueOf(info);
    ASSERT_TRUE(QFile::remove(root + u"/gone.txt"_s));
    options.keptDeleted = QStringList{root + u"/gone.txt"_s};
    ASSERT_TRUE(waitUntilDeletedRows(info, {u"gone.txt"_s}));
    ASSERT_TRUE(waitUntilBackedUp(info, options).matches());
    // dup.txt's present row, copied into DeletedFiles under a row number of its own.
    ASSERT_TRUE(catalogueExec(catalogue, "CREATE TEMP TABLE copied AS SELECT * FROM Files WHERE Name = 'dup.txt';"
                                         "UPDATE copied SET \"ROWID\" = (SELECT IFNULL(MAX(\"ROWID\"), 0) + 1000 FROM DeletedFiles);"
                                         "INSERT INTO DeletedFiles SELECT * FROM copied;"));
    ASSERT_TRUE(catalogueTexts(catalogue, "SELECT Name FROM DeletedFiles").contains(u"dup.txt"_s));

    // The folder with its deleted files: dup.txt once, the present one.
    QVariantMap done = restore(kFolderRestore, {u"folder"_s, root, tempPath(u"out/folder"_s), info.id(), QVariantMap(), QVariantMap(), 3u,
                                                QVariantList(), QVariantMap()});
    EXPECT_TRUE(failureMessages(done).isEmpty()) << failureMessages(done).join(u'\n').toStdString();
    EXPECT_EQ(testsupport::fileContents(tempPath(u"out/folder/Twice/dup.txt"_s)), "dup words");
    EXPECT_EQ(testsupport::fileContents(tempPath(u"out/folder/Twice/gone.txt"_s)), "gone words");
    int dupRestores = 0;
    for (const QVariantMap &heard : log->of(kRestoring, u"folder"_s))
        dupRestores += heard.value(u"param2"_s).toString().endsWith(u"/dup.txt"_s) ? 1 : 0;
    EXPECT_EQ(dupRestores, 1);

    // Every deleted file, through a filter that refuses them all: nothing.
    done = restore(u"restoreAllDeleted_forBackupPlan_andFilter_"_s, {u"refused"_s, info.id(), refusingFilter()});
    EXPECT_TRUE(failureMessages(done).isEmpty()) << failureMessages(done).join(u'\n').toStdString();
    EXPECT_EQ(restoredCount(u"refused"_s), 0);
    EXPECT_FALSE(QFileInfo::exists(root + u"/gone.txt"_s));

    // Without a filter: gone.txt comes back; dup.txt, present again, is passed over, and the newer
    // file at its place is listed as kept.
    const QMap<QString, QString> dupKept{{root + u"/dup.txt"_s, kNewerKept}};
    done = restore(u"restoreAllDeleted_forBackupPlan_andFilter_"_s, {u"deleted"_s, info.id(), QVariantMap()});
    EXPECT_EQ(failedFiles(done), dupKept) << failureMessages(done).join(u'\n').toStdString();
    EXPECT_EQ(testsupport::fileContents(root + u"/gone.txt"_s), "gone words");
    EXPECT_EQ(testsupport::fileContents(root + u"/dup.txt"_s), "dup words");
    EXPECT_EQ(restoredCount(u"deleted"_s), 1);

    // The folder's deleted files alone (gone.txt's row went back to Files with its restore), back
    // to their own place: dup.txt is kept and listed likewise. Into another folder, where no newer
    // file is, its deleted row is passed over unlisted.
    done = restore(kFolderRestore, {u"own-deleted"_s, root, QString(), info.id(), QVariantMap(), QVariantMap(), 1u, QVariantList(),
                                    QVariantMap()});
    EXPECT_EQ(failedFiles(done), dupKept) << failureMessages(done).join(u'\n').toStdString();
    EXPECT_EQ(restoredCount(u"own-deleted"_s), 0);
    done = restore(kFolderRestore, {u"elsewhere-deleted"_s, root, tempPath(u"out/deleted"_s), info.id(), QVariantMap(), QVariantMap(), 1u,
                                    QVariantList(), QVariantMap()});
    EXPECT_TRUE(failureMessages(done).isEmpty()) << failureMessages(done).join(u'\n').toStdString();
    EXPECT_EQ(restoredCount(u"elsewhere-deleted"_s), 0);
    EXPECT_FALSE(QFileInfo::exists(tempPath(u"out/deleted/Twice/dup.txt"_s)));

    // A deleted row whose folder the catalogue does not know cannot be placed: it is listed as
    // failed by its name, not passed over unseen.
    ASSERT_TRUE(catalogueExec(catalogue, "CREATE TEMP TABLE orphan AS SELECT * FROM Files WHERE Name = 'k.txt';"
                                         "UPDATE orphan SET \"ROWID\" = (SELECT IFNULL(MAX(\"ROWID\"), 0) + 1000 FROM DeletedFiles),"
                                         " Name = 'orphan.txt', ParentIdLo = 12345, ParentIdHi = 678;"
                                         "INSERT INTO DeletedFiles SELECT * FROM orphan;"));
    done = restore(u"restoreAllDeleted_forBackupPlan_andFilter_"_s, {u"orphan"_s, info.id(), QVariantMap()});
    QMap<QString, QString> orphanAndKept = dupKept;
    orphanAndKept.insert(u"orphan.txt"_s, u"Unable to download file - unknown error"_s);
    EXPECT_EQ(failedFiles(done), orphanAndKept) << failureMessages(done).join(u'\n').toStdString();
}

// A plan without a kept list of days (its destination's settings hold none): a filtered list is
// computed and answered, never kept, so a later unfiltered request still gets every day.
TEST_F(HVKestroveDFolderRestoreTest, AFilteredSnapshotListIsAnsweredButNeverKept)
{
    const TLBackupPlanInfo info = backedUpPlan(u"Kept"_s, {{u"a.txt"_s, "a"}, {u"sub/b.txt"_s, "b"}});
    ASSERT_EQ(daemon->stop(), 0);
    const QString settingsPath = planFolderOf(info) + u"/.TolvaneBackupPlanSettings.plist"_s;
    QString error;
    QVariantMap settings = platform::plist::read(testsupport::fileContents(settingsPath), &error).toMap();
    ASSERT_TRUE(settings.contains(u"Snapshots"_s)) << error.toStdString();
    settings.remove(u"Snapshots"_s);
    ASSERT_TRUE(platform::plist::writeFile(settingsPath, settings, &error)) << error.toStdString();
    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return isConnected(info.id()); }, 60000));

    const QString selector = u"fetchSnapshotsResultsNotification:snapshots:isLastBatch:"_s;
    auto daysOf = [&](const QString &id, const QVariantMap &filter) -> std::optional<QVariantList> {
        send(u"requestSnapshots_forBackupPlan_andFilter_"_s, {id, info.id(), filter});
        if (!testsupport::spinUntil(
                [&] {
                    const QList<QVariantMap> heard = log->of(selector, id);
                    return !heard.isEmpty() && heard.last().value(u"param3"_s).toBool();
                },
                30000))
            return std::nullopt;
        return log->of(selector, id).last().value(u"param2"_s).toList();
    };
    const std::optional<QVariantList> filtered = daysOf(u"filtered"_s, refusingFilter());
    ASSERT_TRUE(filtered.has_value());
    EXPECT_TRUE(filtered->isEmpty()) << "the filter refuses every file";
    const std::optional<QVariantList> whole = daysOf(u"whole"_s, QVariantMap());
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->size(), 1) << "everything was stored today";
    // The unfiltered computation is kept: answered again alike.
    const std::optional<QVariantList> kept = daysOf(u"kept"_s, refusingFilter());
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept, whole) << "a kept list answers whatever the filter";
}
