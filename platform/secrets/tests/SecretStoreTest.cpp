/*
 * Exercises SecretStore on real files in a temporary folder: adding, finding and removing items,
 * file permissions, unreadable stores, symbolic links and concurrent processes. The fixture names
 * a store two folders deep that does not exist until a test or an add() creates it. Many tests
 * list the folder before and after a call, because a refused operation must leave the files as
 * they were, not merely return the right status. Others spoil a file directly on disk between two
 * calls on the same store object, so they also require that object to notice what changed on disk.
 */
#include "platform/secrets/SecretStore.h"

#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform::secrets;

namespace {

class SecretStoreTest : public testsupport::TempDirTest {
protected:
    QString folder() const { return tempPath(QStringLiteral("support/Keychains")); }
    QString storePath() const { return folder() + QStringLiteral("/BackupPlans.keychain"); }

    static SecretItem item(const QString &service, const QString &account, const QByteArray &secret)
    {
        return {service, account, service, secret};
    }
    // The secret starts as "untouched", so a caller that gets this text back knows that the failed
    // look-up did not write to its output. A wrong status is reported with the service and
    // account, and the test goes on.
    QByteArray findSecret(const SecretStore &store, const QString &service, const QString &account,
                          StoreStatus expected = status::ok)
    {
        QByteArray secret("untouched");
        const SecretStore::Result r = store.find(service, account, &secret);
        EXPECT_EQ(r.status, expected) << qPrintable(service) << " / " << qPrintable(account);
        return secret;
    }
    // Overwrites the file in place, so an existing file keeps its permissions and a spoiled key or
    // store is refused for its contents, not its mode. It returns void because ASSERT needs that;
    // a failure leaves this helper but not the calling test.
    static void replace(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // Uses lstat, so a link would show its own mode and not its target's. The mask drops the file
    // type and keeps the permission, set-id and sticky bits.
    static mode_t modeOf(const QString &path) { return testsupport::lstatOf(path).st_mode & 07777; }
    QStringList folderEntries() const { return testsupport::folderEntries(folder()); }
};

} // namespace

TEST_F(SecretStoreTest, AddFindReplaceAndRemove)
{
    SecretStore store(storePath());
    ASSERT_TRUE(store.add(item(QStringLiteral("plan.A"), QStringLiteral("root"), "first"), SecretStore::WriteMode::AddNew).ok());
    ASSERT_TRUE(store.add(item(QStringLiteral("plan.A"), QStringLiteral("other"), "second"), SecretStore::WriteMode::AddNew).ok());
    ASSERT_TRUE(store.add(item(QStringLiteral("plan.B"), QStringLiteral("root"), "third"), SecretStore::WriteMode::AddNew).ok());
    EXPECT_EQ(findSecret(store, QStringLiteral("plan.A"), QStringLiteral("root")), "first");
    EXPECT_EQ(findSecret(store, QStringLiteral("plan.A"), QStringLiteral("other")), "second");
    EXPECT_EQ(findSecret(store, QStringLiteral("plan.B"), QStringLiteral("root")), "third");
    // Both the service plan.B and the account "other" occur in the store, but not in one item: a
    // match needs the pair.
    EXPECT_EQ(findSecret(store, QStringLiteral("plan.B"), QStringLiteral("other"), status::itemNotFound), "untouched");

    // A second add of the same service and account is refused and changes nothing ...
    const SecretStore::Result dup =
        store.add(item(QStringLiteral("plan.A"), QStringLiteral("root"), "changed"), SecretStore::WriteMode::AddNew);
    EXPECT_EQ(dup.status, status::duplicateItem);
    // Stage::Item tells a refusal over the item itself from a failure to open or create the
    // store's files, which other tests see as Stage::Open and Stage::Create.
    EXPECT_EQ(dup.stage, SecretStore::Stage::Item);
    EXPECT_EQ(findSecret(store, QStringLiteral("plan.A"), QStringLiteral("root")), "first");
    // ... unless it asks to replace.
    ASSERT_TRUE(store.add(item(QStringLiteral("plan.A"), QStringLiteral("root"), "changed"), SecretStore::WriteMode::AddOrReplace).ok());
    EXPECT_EQ(findSecret(store, QStringLiteral("plan.A"), QStringLiteral("root")), "changed");
    EXPECT_EQ(findSecret(store, QStringLiteral("plan.A"), QStringLiteral("other")), "second");

    // Starts at -1, which is no possible count, so the check shows that remove() wrote the number.
    int removed = -1;
    ASSERT_TRUE(store.remove(QStringLiteral("plan.B"), QStringLiteral("root"), &removed).ok());
    EXPECT_EQ(removed, 1);
    findSecret(store, QStringLiteral("plan.B"), QStringLiteral("root"), status::itemNotFound);
    // An empty account removes the service's items of every account, and only those.
    ASSERT_TRUE(store.add(item(QStringLiteral("plan.B"), QStringLiteral("root"), "kept"), SecretStore::WriteMode::AddNew).ok());
    ASSERT_TRUE(store.remove(QStringLiteral("plan.A"), QString(), &removed).ok());
    // The two are the accounts "root" and "other" of plan.A; replacing the secret of "root"
    // earlier did not add a third item.
    EXPECT_EQ(removed, 2);
    findSecret(store, QStringLiteral("plan.A"), QStringLiteral("other"), status::itemNotFound);
    EXPECT_EQ(findSecret(store, QStringLiteral("plan.B"), QStringLiteral("root")), "kept");
    // Removing what is not there is not an error.
    ASSERT_TRUE(store.remove(QStringLiteral("plan.A"), QString(), &removed).ok());
    EXPECT_EQ(removed, 0);

    // An empty account is a wildcard for remove(), but an empty service is refused when adding.
    EXPECT_EQ(store.add(item(QString(), QStringLiteral("root"), "x"), SecretStore::WriteMode::AddNew).status, status::paramError);
}

TEST_F(SecretStoreTest, NothingStoredYet)
{
    SecretStore store(storePath());
    // A missing store has its own status, distinct from itemNotFound, which means that a store was
    // read and lacks the item. Removing from a missing store still succeeds, since there is
    // nothing to remove.
    EXPECT_EQ(findSecret(store, QStringLiteral("plan.A"), QStringLiteral("root"), status::noSuchStore), "untouched");
    EXPECT_FALSE(QFileInfo::exists(folder())) << "a look-up creates nothing";
    EXPECT_TRUE(store.remove(QStringLiteral("plan.A"), QString()).ok());

    // The folder now exists but holds no store file, and the answers must be the same as without a
    // folder.
    QDir().mkpath(folder());
    findSecret(store, QStringLiteral("plan.A"), QStringLiteral("root"), status::noSuchStore);
    EXPECT_TRUE(store.remove(QStringLiteral("plan.A"), QString()).ok());
}

TEST_F(SecretStoreTest, FilesAreOwnerOnlyAndHoldNothingInTheClear)
{
    QDir().mkpath(folder());
    // Sets the mode explicitly because the one mkpath() gives depends on the umask. The add below
    // must then tighten an existing folder from 0755 to 0700, not just create new ones correctly.
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    SecretStore store(storePath());
    ASSERT_TRUE(store.add(item(QStringLiteral("TolvaneSteadfile.plan-1"), QStringLiteral("root"), "s3cr3t-pass"),
                          SecretStore::WriteMode::AddNew).ok());

    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(store.storePath()), 0600u);
    EXPECT_EQ(modeOf(store.keyPath()), 0600u);
    EXPECT_EQ(modeOf(store.lockPath()), 0600u);
    // The key file holds the bare key, SecretStoreCodec::kKeyLength bytes, with nothing around it.
    EXPECT_EQ(QFileInfo(store.keyPath()).size(), 32);
    EXPECT_EQ(folderEntries(), (QStringList{QStringLiteral("BackupPlans.keychain"), QStringLiteral("BackupPlans.keychain.key"),
                                            QStringLiteral("BackupPlans.keychain.lock")}))
        << "no temporary file is left behind";
    const QByteArray file = testsupport::fileContents(store.storePath());
    EXPECT_FALSE(file.contains("s3cr3t-pass"));
    EXPECT_FALSE(file.contains("TolvaneSteadfile"));

    // The key survives every later change: the store stays readable.
    const QByteArray key = testsupport::fileContents(store.keyPath());
    ASSERT_TRUE(store.add(item(QStringLiteral("plan-2"), QStringLiteral("root"), "x"), SecretStore::WriteMode::AddNew).ok());
    ASSERT_TRUE(store.remove(QStringLiteral("plan-2"), QString()).ok());
    EXPECT_EQ(testsupport::fileContents(store.keyPath()), key);
}

TEST_F(SecretStoreTest, UnreadableStoreIsMovedAsideOnAddAndLeftAloneOtherwise)
{
    // Each case spoils a good store in one way. The status in unreadable is expected from find()
    // and remove(), and again as unreadableStatus from the add() that succeeds. Only a key file of
    // the wrong form is moved aside; a well-formed key that does not fit the store stays in place.
    // The spoil functions capture nothing, so they convert to plain function pointers.
    struct Case {
        const char *what;
        void (*spoil)(const SecretStore &store);
        StoreStatus unreadable;
        bool keyMovedAside;
    };
    const Case cases[] = {
        {"sealed under another key",
         [](const SecretStore &s) {
             QByteArray other(32, '\0');
             ASSERT_EQ(RAND_bytes(reinterpret_cast<unsigned char *>(other.data()), 32), 1);
             replace(s.keyPath(), other);
         },
         status::authFailed, false},
        {"key file gone", [](const SecretStore &s) { ASSERT_TRUE(QFile::remove(s.keyPath())); }, status::authFailed, false},
        {"store damaged", [](const SecretStore &s) { replace(s.storePath(), "not a store"); }, status::damagedStore, false},
        {"key malformed", [](const SecretStore &s) { replace(s.keyPath(), "short"); }, status::damagedStore, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from an empty folder; otherwise files moved aside by the previous case
        // would be counted in this one.
        QDir(folder()).removeRecursively();
        SecretStore store(storePath());
        ASSERT_TRUE(store.add(item(QStringLiteral("plan.old"), QStringLiteral("root"), "old"), SecretStore::WriteMode::AddNew).ok());
        c.spoil(store);
        // Read after spoiling: where only the key was touched this is still the intact sealed
        // file, and it must be kept byte for byte, as it could be opened again if the right key
        // came back.
        const QByteArray spoiledStore = testsupport::fileContents(store.storePath());
        const QStringList before = folderEntries();

        // Reading and removing report the store and change nothing.
        QByteArray secret;
        // For a read the failure shows in both status and unreadableStatus. In the add() below
        // status is ok, and only unreadableStatus tells that an old store was set aside.
        SecretStore::Result r = store.find(QStringLiteral("plan.old"), QStringLiteral("root"), &secret);
        EXPECT_EQ(r.status, c.unreadable);
        EXPECT_EQ(r.unreadableStatus, c.unreadable);
        r = store.remove(QStringLiteral("plan.old"), QString());
        EXPECT_EQ(r.status, c.unreadable);
        EXPECT_EQ(folderEntries(), before);

        // Adding moves it aside, intact, and starts a new store.
        r = store.add(item(QStringLiteral("plan.new"), QStringLiteral("root"), "new"), SecretStore::WriteMode::AddNew);
        ASSERT_TRUE(r.ok()) << r.status;
        EXPECT_EQ(r.unreadableStatus, c.unreadable);
        EXPECT_FALSE(r.moveAsideFailed);
        ASSERT_TRUE(r.movedAsidePath.startsWith(store.storePath() + QStringLiteral(".unreadable-"))) << qPrintable(r.movedAsidePath);
        EXPECT_EQ(testsupport::fileContents(r.movedAsidePath), spoiledStore);
        EXPECT_EQ(modeOf(r.movedAsidePath), 0600u);
        EXPECT_EQ(findSecret(store, QStringLiteral("plan.new"), QStringLiteral("root")), "new");
        // The result is itemNotFound, not an unreadable status: the new store reads well and
        // starts without the old items.
        findSecret(store, QStringLiteral("plan.old"), QStringLiteral("root"), status::itemNotFound);
        // The pattern matches only key files: a store moved aside is named
        // "BackupPlans.keychain.unreadable-...", which has no ".key." in it.
        const QStringList keysAside = QDir(folder()).entryList({QStringLiteral("*.key.unreadable-*")}, QDir::Files);
        EXPECT_EQ(keysAside.size(), c.keyMovedAside ? 1 : 0);
        // Holds in every case, whether the key was kept, missing or moved aside: after the add a
        // full-length key is in place.
        EXPECT_EQ(QFileInfo(store.keyPath()).size(), 32);
    }
}

TEST_F(SecretStoreTest, StoresMovedAsideInTheSameSecondKeepDistinctNames)
{
    QDir().mkpath(folder());
    SecretStore store(storePath());
    QStringList moved;
    for (int i = 0; i < 3; ++i) {
        // Overwrites the store that the previous round's add() created, so each round has a
        // damaged store with its own text to move aside. The first round has no key file yet
        // either.
        replace(store.storePath(), QByteArray("damaged ") + QByteArray::number(i));
        const SecretStore::Result r = store.add(item(QStringLiteral("p"), QStringLiteral("root"), "x"), SecretStore::WriteMode::AddNew);
        ASSERT_TRUE(r.ok());
        moved << r.movedAsidePath;
    }
    // A reused name would leave fewer than three entries. The order of first appearance is kept,
    // so entry i still belongs to round i in the loop below.
    moved.removeDuplicates();
    ASSERT_EQ(moved.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(testsupport::fileContents(moved[i]), QByteArray("damaged ") + QByteArray::number(i));
}

// Wrong permissions are not treated like an unreadable store. If add() moved the files aside here,
// anyone loosening a mode by accident would lose access to a store that is still good, so it stops
// at Stage::Open and leaves the folder alone.
TEST_F(SecretStoreTest, KeyOpenToOthersIsRefusedAndNothingIsMoved)
{
    SecretStore store(storePath());
    ASSERT_TRUE(store.add(item(QStringLiteral("p"), QStringLiteral("root"), "x"), SecretStore::WriteMode::AddNew).ok());
    ASSERT_EQ(::chmod(QFile::encodeName(store.keyPath()).constData(), 0644), 0);
    const QStringList before = folderEntries();
    QByteArray secret;
    EXPECT_EQ(store.find(QStringLiteral("p"), QStringLiteral("root"), &secret).status, status::insecureStore);
    const SecretStore::Result r = store.add(item(QStringLiteral("q"), QStringLiteral("root"), "y"), SecretStore::WriteMode::AddNew);
    EXPECT_EQ(r.status, status::insecureStore);
    EXPECT_EQ(r.stage, SecretStore::Stage::Open);
    EXPECT_EQ(folderEntries(), before);
}

TEST_F(SecretStoreTest, LinkInPlaceOfTheFolderIsNotFollowed)
{
    const QString elsewhere = tempPath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    // Creates only the parent folder, since the link itself has to take the name of the store's
    // folder.
    QDir().mkpath(QFileInfo(folder()).absolutePath());
    ASSERT_TRUE(QFile::link(elsewhere, folder()));
    SecretStore store(storePath());
    EXPECT_EQ(store.add(item(QStringLiteral("p"), QStringLiteral("root"), "x"), SecretStore::WriteMode::AddNew).status,
              status::insecureStore);
    // The status alone would not show whether files were created through the link before the
    // refusal.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

// A link in place of one of the store's files, even to a file that would read well, is refused
// as a linked folder is: nothing is read through it, moved aside or made anew.
TEST_F(SecretStoreTest, LinkInPlaceOfAStoreFileIsRefusedAndNothingChanges)
{
    const QString elsewhere = tempPath(QStringLiteral("elsewhere"));
    // Every entry of the store's folder and of the links' folder: a link with its target, a file
    // with its contents.
    const auto state = [&] {
        QStringList entries;
        for (const QString &dir : {folder(), elsewhere}) {
            for (const QString &name : testsupport::folderEntries(dir)) {
                const QFileInfo info(dir + u'/' + name);
                // Contents are written as hex because keys and sealed stores are binary; any
                // changed byte then shows as a different string. The arrow and the colon keep a
                // link distinct from a file, so swapping one for the other is noticed too.
                entries << info.filePath() + (info.isSymLink() ? QStringLiteral(" -> ") + info.symLinkTarget()
                                                               : QStringLiteral(": ") + QString::fromLatin1(testsupport::fileContents(info.filePath()).toHex()));
            }
        }
        return entries;
    };
    struct Case {
        const char *what;
        // A pointer to the path getter, not a path, because the store object is made anew for each
        // case. The call needs the parentheses in (store.*c.path)(), as a call binds tighter than
        // the member-pointer operator.
        QString (SecretStore::*path)() const;
        SecretStore::Stage addStage; // add() takes the lock as it makes the store's files
    };
    const Case cases[] = {
        {"key file", &SecretStore::keyPath, SecretStore::Stage::Open},
        {"store file", &SecretStore::storePath, SecretStore::Stage::Open},
        {"lock file", &SecretStore::lockPath, SecretStore::Stage::Create},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder()).removeRecursively();
        QDir(elsewhere).removeRecursively();
        QDir().mkpath(elsewhere);
        SecretStore store(storePath());
        ASSERT_TRUE(store.add(item(QStringLiteral("p"), QStringLiteral("root"), "x"), SecretStore::WriteMode::AddNew).ok());
        const QString linked = (store.*c.path)();
        const QString target = elsewhere + u'/' + QFileInfo(linked).fileName();
        // The real file moves to the other folder and a link takes its name. Following the link
        // would give the right contents, so only a check for the link itself can cause the
        // refusal.
        ASSERT_TRUE(QFile::rename(linked, target));
        ASSERT_TRUE(QFile::link(target, linked));
        const QStringList before = state();

        QByteArray secret("untouched");
        SecretStore::Result r = store.find(QStringLiteral("p"), QStringLiteral("root"), &secret);
        EXPECT_EQ(r.status, status::insecureStore);
        EXPECT_EQ(secret, "untouched");
        r = store.remove(QStringLiteral("p"), QString());
        EXPECT_EQ(r.status, status::insecureStore);
        r = store.add(item(QStringLiteral("q"), QStringLiteral("root"), "y"), SecretStore::WriteMode::AddNew);
        EXPECT_EQ(r.status, status::insecureStore);
        EXPECT_EQ(r.stage, c.addStage);
        // An add that took the link for an unreadable store would set this status and start a new
        // store; ok and an empty path show that it did not get that far.
        EXPECT_EQ(r.unreadableStatus, status::ok);
        EXPECT_TRUE(r.movedAsidePath.isEmpty());
        EXPECT_EQ(state(), before);
    }
}

// Several processes adding at once: each add reads, changes and rewrites the whole store, so
// without the lock one process's rewrite would drop the other's items.
TEST_F(SecretStoreTest, ProcessesChangingTheStoreAtOnceLoseNothing)
{
    constexpr int kProcesses = 4;
    constexpr int kItemsEach = 15;
    const QString path = storePath();
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Each child makes its own SecretStore after the fork, so no store object or open lock is
        // inherited from the parent.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit status, since a failed expectation here would stay in
        // its own memory. It must leave with _exit(): returning would run the remaining tests and
        // the fixture's clean-up of the shared folder in every child.
        if (pid == 0) {
            SecretStore store(path);
            int failures = 0;
            for (int i = 0; i < kItemsEach; ++i) {
                // Names run from plan-0-0 to plan-3-14: 60 items that no two processes share, so
                // AddNew must succeed each time and a missing one means a lost rewrite.
                const QString service = QStringLiteral("plan-%1-%2").arg(p).arg(i);
                if (!store.add(item(service, QStringLiteral("root"), service.toUtf8()), SecretStore::WriteMode::AddNew).ok())
                    ++failures;
                // The shared item is replaced by everyone; it must stay readable throughout.
                if (!store.add(item(QStringLiteral("shared"), QStringLiteral("root"), QByteArray::number(p)),
                               SecretStore::WriteMode::AddOrReplace).ok())
                    ++failures;
            }
            ::_exit(failures > 0 ? 1 : 0);
        }
        children.push_back(pid);
    }
    // Waits for every child before reading, so the checks below see the final store.
    for (pid_t pid : children) {
        int st = 0;
        ASSERT_EQ(::waitpid(pid, &st, 0), pid);
        // The exit code has a meaning only if the child ended normally, so a child killed by a
        // signal fails on the first half.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    SecretStore store(path);
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kItemsEach; ++i) {
            const QString service = QStringLiteral("plan-%1-%2").arg(p).arg(i);
            EXPECT_EQ(findSecret(store, service, QStringLiteral("root")), service.toUtf8());
        }
    }
    // Which process wrote last is not determined, so any number from 0 to 3 is right.
    const QByteArray shared = findSecret(store, QStringLiteral("shared"), QStringLiteral("root"));
    EXPECT_TRUE(shared.toInt() >= 0 && shared.toInt() < kProcesses);
    // Store, key and lock file. A fourth entry would be a leftover temporary file, or a store that
    // one process found unreadable and moved aside while another was writing.
    EXPECT_EQ(folderEntries().size(), 3) << qPrintable(folderEntries().join(u' '));
}
