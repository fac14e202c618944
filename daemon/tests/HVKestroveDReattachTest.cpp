// A backup made by the daemon program, attached by another installation of it: a second daemon
// root (its own catalogue, master database and keychain) adds the plan with the reattach mark over
// the bus. Its rebuilt deleted rows equal the first installation's rows; the full scan that follows
// takes the sources back as they were and rewrites nothing on the destination. On a secure plan
// the versions say they are enciphered and the stored files decipher with the key derived from
// the password under the derivation the destination's settings file keeps. A plan removed and
// attached again on the same daemon, which is stopped (SIGTERM, or killed) during the run after
// the reattach and started again, ends with the stored count and bytes of its tree counted once.

#include "daemon/tests/DaemonTreeTest.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/Paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMap>

#include <openssl/evp.h>


namespace {

using testsupport::BackupTree;
using testsupport::TreeGenerator;

// A catalogue's rows of one table as the comparison sees them, keyed by parent and name:
// identifiers, name, what the version metadata carries (a file's size and modification date, which
// it keeps to the second: wholeSeconds compares only those) and
// the empty-folder and multiple-versions bits. Folder rows of the folders above `root` (named by
// its components) are left out: they are the scanner's and the walk's own, of no source.
QMap<QString, QString> rowsOfTable(const QString &catalogue, const QString &table, const QString &root, bool wholeSeconds = false)
{
    const quint32 bits = TLFSAttributesUtils::backupFlagsHasMultipleVersionsMask() | TLFSAttributesUtils::backupFlagsIsEmptyMask();
    const bool folders = table.endsWith(QStringLiteral("Directories"));
    const QString carried = folders ? QStringLiteral("'folder ' || DirectoryIdLo || ':' || DirectoryIdHi")
                                    : wholeSeconds ? QStringLiteral("'size ' || SizeLo || ':' || SizeHi || ' mtime ' || CAST(LastModifiedDate AS INTEGER)")
                                                   : QStringLiteral("'size ' || SizeLo || ':' || SizeHi || ' mtime ' || LastModifiedDate");
    const QByteArray sql = QStringLiteral("SELECT ParentIdLo || ':' || ParentIdHi || '/' || ifnull(Name, '') || char(9) || %1 || "
                                          "' bits ' || (BackupFlags & %2) FROM %3")
                               .arg(carried)
                               .arg(bits)
                               .arg(table)
                               .toUtf8();
    QStringList above = root.split(u'/');
    above.removeLast();
    above << QStringLiteral("/");
    QMap<QString, QString> rows;
    for (const QString &text : catalogueTexts(catalogue, sql.constData())) {
        const qsizetype tab = text.indexOf(u'\t');
        const QString key = text.left(tab);
        if (folders && above.contains(key.mid(key.indexOf(u'/') + 1)))
            continue;
        rows.insert(key, text.mid(tab + 1));
    }
    return rows;
}

// The plan folder's listing with inodes, its settings file aside (rewritten with the merged
// settings): what a rewrite of the backup changes.
QStringList reattachListing(const QString &folder)
{
    QStringList found = testsupport::inodeListing(folder);
    found.removeIf([](const QString &line) { return line.contains(QStringLiteral(".TolvaneBackupPlanSettings.plist")); });
    return found;
}

// The 32-byte key of a secure plan, derived here without the daemon's code: PBKDF2-HMAC-SHA256 of
// the password under the salt and count the settings file names. Empty on failure.
QByteArray planKey(const QByteArray &password, const QVariantMap &derivation)
{
    const QByteArray salt = derivation.value(QStringLiteral("Salt")).toByteArray();
    const int iterations = derivation.value(QStringLiteral("Iterations")).toInt();
    QByteArray key(32, '\0');
    if (salt.isEmpty() || iterations <= 0 ||
        PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(key.size()),
                          reinterpret_cast<unsigned char *>(key.data())) != 1)
        return {};
    return key;
}

// The plain bytes of a stored file of a secure plan under the key: the file is the 16-byte IV
// followed by the AES-256-CFB stream. Empty on failure.
QByteArray decipheredCopy(const QString &stored, const QByteArray &key)
{
    const QByteArray bytes = testsupport::fileContents(stored);
    if (key.size() != 32 || bytes.size() < 16)
        return {};
    QByteArray plain(bytes.size() - 16, '\0');
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    int written = 0;
    const bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_cfb128(), nullptr,
                                       reinterpret_cast<const unsigned char *>(key.constData()),
                                       reinterpret_cast<const unsigned char *>(bytes.constData())) == 1 &&
                    EVP_DecryptUpdate(context, reinterpret_cast<unsigned char *>(plain.data()), &written,
                                      reinterpret_cast<const unsigned char *>(bytes.constData()) + 16, int(plain.size())) == 1 &&
                    written == plain.size();
    EVP_CIPHER_CTX_free(context);
    return ok ? plain : QByteArray();
}

class HVKestroveDReattachTest : public DaemonTreeTest {
protected:
    void TearDown() override
    {
        if (second && second->isRunning()) {
            EXPECT_EQ(second->stop(), 0) << "the second daemon did not stop cleanly on SIGTERM";
        }
        second.reset();
        DaemonTreeTest::TearDown();
    }

    bool reattachDone(const QString &planId) const
    {
        const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(planId);
        return properties && !properties->reattachInProgress() && properties->scanState() == 0 && properties->backupState() == 2;
    }

    // Backs a generated tree up (a few files in three versions, one named as a version metadata
    // file), attaches the backup from a second daemon root while the sources are away, compares
    // the rebuilt rows, then brings the sources back and verifies.
    void roundTrip(bool secure, int files, int folders)
    {
        generator = std::make_unique<TreeGenerator>(treeSeed());
        const TLBackupPlanInfo info = treePlan(secure ? QStringLiteral("Sealed") : QStringLiteral("Trip"), 2, secure);
        const QString root = sourceOf(info.name());
        testsupport::TreeShape shape;
        shape.folders = folders;
        shape.files = files;
        shape.specialEntries = false;
        const TreeGenerator::Made made = generator->generate(root, shape);
        ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();
        ASSERT_TRUE(TreeGenerator::writeBytes(root + QStringLiteral("/.Tolvane x.plist"), "not version metadata\n"));
        addPlanAsRoot(info);
        BackupTree::Options options;
        options.secure = secure;
        // A first backup of 2,000 files by lowest-priority threads: minutes on a busy machine.
        testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 240000);
        ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
        // Three files in three versions.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(TreeGenerator::writeBytes(root + u'/' + made.files[i], generator->contents(200 + 10 * round + i, 600 + quint64(i))));
            }
            compared = waitUntilBackedUp(info, options);
            ASSERT_TRUE(compared.matches()) << compared.summary().toStdString();
        }
        ASSERT_EQ(daemon->stop(), 0);

        const QMap<QString, QString> originalFiles = rowsOfTable(catalogueOf(info), QStringLiteral("Files"), root);
        const QMap<QString, QString> originalFolders = rowsOfTable(catalogueOf(info), QStringLiteral("Directories"), root);
        ASSERT_EQ(originalFiles.size(), made.files.size() + 1);
        // Uploads store files only: the empty source folders are made on the destination, as a
        // destination holding them would show them.
        for (const QString &folder : made.folders) {
            if (QDir(root + u'/' + folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
                ASSERT_TRUE(QDir().mkpath(planFolderOf(info) + root + u'/' + folder));
            }
        }
        const QStringList listing = reattachListing(planFolderOf(info));

        // The second installation attaches the backup while the sources are away, so that its
        // full scan leaves the rebuilt rows as the walk made them.
        const QString away = root + QStringLiteral(" away");
        ASSERT_TRUE(QDir().rename(root, away));
        const QString secondRoot = tempPath(QStringLiteral("second root"));
        const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER)), secondRoot);
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        second = std::make_unique<testsupport::DaemonProcess>(testsupport::buildPath(QStringLiteral(KESTROVE_DAEMON_PATH)), secondRoot, bus->address(),
                                                              *connection);
        ASSERT_TRUE(second->start());
        ASSERT_TRUE(second->waitForStartupDone()) << second->logText().toStdString();
        TLBackupPlanInfo attaching = info;
        attaching.setId(QStringLiteral("Kestrove_Attached_%1").arg(platform::randomDigits(6)));
        attaching.setNeedsReattach(true);
        // A secure plan's password is checked against the file's verifier as the plan is added.
        QElapsedTimer adding;
        adding.start();
        addPlanAsRoot(attaching, 180000);
        std::cout << "the reattach plan was added in " << adding.elapsed() << " ms" << std::endl;
        // The daemon is asked four times a second and the catalogue read twice a second: asked on
        // every turn of the loop, they would slow the walk and the verify waited for.
        ASSERT_TRUE(testsupport::spinUntil([&] { return reattachDone(attaching.id()); }, 240000, 250))
            << second->logText().right(4000).toStdString();
        const QString catalogue = QString(catalogueOf(attaching)).replace(tempPath(QStringLiteral("root")), secondRoot);
        EXPECT_EQ(rowsOfTable(catalogue, QStringLiteral("DeletedFiles"), root, true),
                  rowsOfTable(catalogueOf(info), QStringLiteral("Files"), root, true));
        EXPECT_EQ(rowsOfTable(catalogue, QStringLiteral("DeletedDirectories"), root), originalFolders);
        EXPECT_TRUE(rowsOfTable(catalogue, QStringLiteral("Files"), root).isEmpty());

        // The sources back: a verify takes them as they were, sending nothing again.
        ASSERT_TRUE(QDir().rename(away, root));
        ASSERT_TRUE(daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {attaching.id()}).isEmpty());
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return rowsOfTable(catalogue, QStringLiteral("Files"), root).size() == originalFiles.size() && isUpToDate(attaching.id()); },
            120000, 500))
            << second->logText().right(4000).toStdString();
        EXPECT_EQ(rowsOfTable(catalogue, QStringLiteral("Files"), root), originalFiles);
        EXPECT_EQ(reattachListing(planFolderOf(info)), listing) << "no destination file is rewritten";
        compared = BackupTree(planFolderOf(info)).compare(root, options);
        EXPECT_TRUE(compared.matches()) << compared.summary().toStdString();

        if (secure) {
            // Versions marked enciphered; stored copies open with the password's key.
            QString error;
            const QVariant settings = platform::plist::read(
                testsupport::fileContents(planFolderOf(info) + QStringLiteral("/.TolvaneBackupPlanSettings.plist")), &error);
            const QVariantMap derivation = settings.toMap().value(QStringLiteral("PasswordKeyDerivation")).toMap();
            ASSERT_FALSE(derivation.isEmpty()) << error.toStdString();
            const BackupTree tree(planFolderOf(info));
            // Derived once each: OpenSSL's derivation costs seconds where the address sanitizer
            // watches its allocations.
            const QByteArray key = planKey(info.password(), derivation);
            const QByteArray otherKey = planKey("another password", derivation);
            ASSERT_EQ(key.size(), 32);
            ASSERT_EQ(otherKey.size(), 32);
            for (int i = 0; i < 10; ++i) {
                const QString source = root + u'/' + made.files[i];
                const QString stored = tree.destinationOf(source);
                for (const QVariant &version : BackupTree::versionsOf(stored))
                    EXPECT_EQ(version.toMap().value(QStringLiteral("encrypted")), QVariant(true)) << stored.toStdString();
                const QByteArray plain = testsupport::fileContents(source);
                if (plain.isEmpty())
                    continue;
                EXPECT_EQ(decipheredCopy(stored, key), plain) << stored.toStdString();
                EXPECT_NE(decipheredCopy(stored, otherKey), plain);
            }
        }
    }

    // Removes the plan as root and waits until the daemon says so.
    void removePlanAsRoot(const QString &planId) const
    {
        TLDaemonCommandsClient client(*connection);
        ASSERT_FALSE(client.callMember(QStringLiteral("removeBackupPlan_"), {planId}).isError());
        const QString removed = QStringLiteral("removeBackupPlanNotification:succeeded:");
        ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(removed, planId).isEmpty(); }, 60000))
            << log->summary().toStdString();
    }

    std::unique_ptr<testsupport::DaemonProcess> second;
};

TEST_F(HVKestroveDReattachTest, TwoThousandFilesAttachedByAnotherInstallationGiveBackTheirRowsAndRewriteNothing)
{
    roundTrip(false, 2000, 200);
}

TEST_F(HVKestroveDReattachTest, ASecureBackupAttachedByAnotherInstallationDeciphersWithThePasswordsKey)
{
    roundTrip(true, 150, 15);
}

// The plan removed and attached again over its backup; the daemon stopped once the reattach is
// over and the run that finds every file stored has begun, then started again. The counters the
// destination's settings gave hold every file already: the run, before and after the restart,
// adds none of them again.
TEST_F(HVKestroveDReattachTest, StoppedDuringTheRunAfterAReattachTheStoredCountersCountEachFileOnce)
{
    generator = std::make_unique<TreeGenerator>(treeSeed());
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Again"));
    const QString root = sourceOf(info.name());
    testsupport::TreeShape shape;
    shape.folders = 60;
    shape.files = 1500;
    shape.specialEntries = false;
    const TreeGenerator::Made made = generator->generate(root, shape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();
    quint64 treeBytes = 0;
    for (const QString &file : made.files)
        treeBytes += quint64(QFileInfo(root + u'/' + file).size());
    const auto treeCount = quint32(made.files.size());

    addPlanAsRoot(info);
    const BackupTree::Options options;
    testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 240000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(info.id());
    ASSERT_TRUE(properties);
    ASSERT_EQ(properties->storedFilesCount(), treeCount);
    ASSERT_EQ(properties->storedFilesBytes(), treeBytes);

    struct Stop {
        const char *how;
        bool kill;
    };
    QString planId = info.id();
    for (const Stop stop : {Stop{"SIGTERM", false}, Stop{"SIGKILL", true}}) {
        SCOPED_TRACE(stop.how);
        removePlanAsRoot(planId);
        if (HasFatalFailure())
            return;
        TLBackupPlanInfo attaching = info;
        attaching.setId(QStringLiteral("Kestrove_Again_%1").arg(platform::randomDigits(6)));
        attaching.setNeedsReattach(true);
        planId = attaching.id();
        addPlanAsRoot(attaching, 180000);
        if (HasFatalFailure())
            return;
        // The run after the reattach, once files are pending: those a restart finds stored are
        // the ones it could count again.
        bool sawReattach = false;
        bool reached = false;
        QString seen;
        QElapsedTimer waited;
        waited.start();
        while (!reached && waited.elapsed() < 240000) {
            properties = propertiesOf(planId);
            sawReattach = sawReattach || (properties && properties->reattachInProgress());
            if (properties && sawReattach && !properties->reattachInProgress()) {
                reached = properties->pendingFilesCount() > 0;
                seen = properties->description();
            }
            if (!reached)
                testsupport::spinUntil([] { return false; }, 5);
        }
        ASSERT_TRUE(reached) << "never seen in the run after the reattach; last seen: " << seen.toStdString();
        if (stop.kill) {
            daemon->kill9();
        } else {
            ASSERT_EQ(daemon->stop(), 0);
        }
        std::cout << stop.how << " during the run after the reattach (" << seen.left(300).toStdString() << ")" << std::endl;
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().right(4000).toStdString();

        // Up to date: every file of the tree counted once. The file count is mended at the end
        // of a run in any case; the bytes only by counting right.
        ASSERT_TRUE(testsupport::spinUntil([&] { return isUpToDate(planId); }, 240000, 250))
            << daemon->logText().right(4000).toStdString();
        compared = BackupTree(planFolderOf(info)).compare(root, options);
        EXPECT_TRUE(compared.matches()) << compared.summary().toStdString();
        EXPECT_EQ(compared.versions, compared.files) << "a file stored again";
        testsupport::spinUntil([&] {
            properties = propertiesOf(planId);
            return properties && properties->storedFilesCount() == treeCount && properties->storedFilesBytes() == treeBytes;
        }, 10000, 250);
        ASSERT_TRUE(properties);
        EXPECT_EQ(properties->storedFilesCount(), treeCount);
        EXPECT_EQ(properties->storedFilesBytes(), treeBytes);
        if (HasFailure())
            return;
    }
}

} // namespace
