/*
 * Checks the file manager that stores a backup plan's files on an FTP server, each with an
 * AppleDouble side file for its Finder info and resource fork. The fixture starts a server,
 * creates the plan folder "Backups/Plan" on its disk and connects a manager rooted there, so paths
 * given to the manager are relative to that folder. The tests compare what the manager answers or
 * raises with the files on the server's disk and the order of its recorded commands. Secure plans
 * are played by a cipher delegate, whose stream runs from a file's data on into its resource fork.
 * Tests that need resource forks require a local folder that keeps extended attributes.
 */
#include "engine/destinations/appledouble/TLAppleDoubleBuilder.h"
#include "engine/destinations/appledouble/TLAppleDoubleHeader.h"
#include "engine/destinations/ftp/TLFileHostTargetFileManager.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "engine/model/copy/TLCopyCallbacks.h"
#include "engine/model/security/TLCipherContext.h"
#include "platform/core/NotificationCenter.h"
#include "platform/fs/CatalogInfo.h"
#include "platform/fs/ExtendedAttributes.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FtpTestServer.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XattrFolder.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <thread>

using platform::fs::ExtendedAttributes;
using testsupport::FtpTestServer;

namespace {

// "<missing>" stands for a file that cannot be opened, which keeps it apart from an empty file.
QByteArray managerReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The file is flushed and closed when f goes out of scope, so a reader may open it right after the
// call. A failed ASSERT ends only this helper.
void managerWriteFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(content);
}

// The daemon's cipher as the copy delegate: enciphers on upload, deciphers on download.
class CipherDelegate : public TLCopyCallbacks {
public:
    // The direction is fixed here for the delegate's life, so upload and download each need their
    // own.
    CipherDelegate(bool encrypt, const QByteArray &key)
    {
        if (encrypt)
            cipher.initEncryption(key);
        else
            cipher.initDecryption(key);
    }
    qint32 copyProgress(quint64, quint64) override { return 0; }
    void preWrite(const void *in, quint32 size, const void **out, quint32 *outSize) override
    {
        cipher.preWrite(in, size, out, outSize);
    }
    // Keeps the stream's state from one chunk to the next. One delegate per file: the data and the
    // fork share a stream, two files must not.
    TLCipherContext cipher;
};

// What a transfer raised: its name and the message of its error record.
struct Raised {
    QString name;
    QString message;
};

// Turns an exception into a value a test can compare. "<nothing raised>" and "<no record>" keep a
// call that succeeded apart from an exception without an error record. Only TLException is caught;
// another type goes on to googletest and fails the test.
Raised raisedBy(const std::function<void()> &work)
{
    try {
        work();
    } catch (const TLException &e) {
        return {e.name(), e.errorInfo() ? e.errorInfo()->message() : QStringLiteral("<no record>")};
    }
    return {QStringLiteral("<nothing raised>"), QString()};
}

// The server and the manager can be replaced within a test by calling startServer again with other
// options.
class TLFileHostTargetFileManagerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        if (!FtpTestServer::available())
            GTEST_SKIP() << "python3-pyftpdlib is not installed (./dev setup installs it)";
        startServer({});
    }
    // Puts a new server and a connected manager in place. The old manager goes first, while its
    // server still exists, and the old server goes before the new one is made because both use the
    // same two paths.
    void startServer(testsupport::FtpTestServerOptions options)
    {
        manager.reset();
        server.reset();
        server = std::make_unique<FtpTestServer>(tempPath(QStringLiteral("server")), tempPath(QStringLiteral("ftp")), options);
        ASSERT_TRUE(server->start());
        // Made on disk before connecting, so the plan folder is there from the manager's first
        // request.
        QDir().mkpath(onServer(QStringLiteral("Backups/Plan")));
        manager = std::make_unique<TLFileHostTargetFileManager>();
        // Host, credentials and root have to be set before connect(), which takes no arguments.
        manager->setHostUsernamePassword(server->host(), QLatin1String(FtpTestServer::kUser), QLatin1String(FtpTestServer::kPassword));
        manager->setDeviceRootPath(QStringLiteral("Backups/Plan"));
        manager->setMaxFilePathLength(255);
        manager->connect();
        // The result of connect() is not tested here, so success is read from isConnected().
        ASSERT_TRUE(manager->isConnected());
        // Drops the commands of the login, so tests see only their own.
        server->clearCommands();
    }
    QString onServer(const QString &relative) const { return server->root() + u'/' + relative; }
    QString inPlan(const QString &relative) const { return onServer(QStringLiteral("Backups/Plan/") + relative); }
    // Leaves out listings and folder commands, whose number depends on what the manager has
    // cached. What remains shows the order in which files were changed.
    QStringList storesAndRenames() const
    {
        QStringList out;
        for (const QString &c : server->commands()) {
            const QString verb = c.section(u' ', 0, 0);
            if (verb == QLatin1String("STOR") || verb == QLatin1String("RNFR") || verb == QLatin1String("RNTO")
                || verb == QLatin1String("DELE"))
                out.append(c);
        }
        return out;
    }

    std::unique_ptr<FtpTestServer> server;
    // Declared after the server and therefore destroyed first, while the server is still there.
    std::unique_ptr<TLFileHostTargetFileManager> manager;
};

// "Backups/Plan/" adds 13 characters to a path. 241 + 13 = 254 passes the limit of 255, while 242
// + 13 = 255 is refused.
TEST_F(TLFileHostTargetFileManagerTest, PathLimitCountsThePlanFolder)
{
    EXPECT_TRUE(manager->canUploadFile(QString(241, u'a')));
    EXPECT_FALSE(manager->canUploadFile(QString(242, u'a')));
    TLFileHostTargetFileManager unlimited;
    // A manager on which no limit was set refuses even a one-letter path.
    EXPECT_FALSE(unlimited.canUploadFile(QStringLiteral("a")));
    // For a dot file only an underscore is put in after the dot, giving "._profile" and not
    // "._.profile". As a result "profile" and ".profile" map to one side file.
    EXPECT_EQ(TLFileHostTargetFileManager::appleDoubleHeaderPathOfFile(QStringLiteral("a/.profile")), QStringLiteral("a/._profile"));
    EXPECT_EQ(TLFileHostTargetFileManager::appleDoubleHeaderPathOfFile(QStringLiteral("notes")), QStringLiteral("._notes"));
}

// Follows one file through upload, rename and removal, with its side file going along at each
// step.
TEST_F(TLFileHostTargetFileManagerTest, TheSideFileGoesFirstAndFollowsItsFile)
{
    const QString local = writeFile(QStringLiteral("notes"), "my notes");
    manager->upload(local, QStringLiteral("notes"), nullptr);
    EXPECT_EQ(storesAndRenames(), (QStringList{QStringLiteral("STOR Backups/Plan/._notes"), QStringLiteral("STOR Backups/Plan/notes")}));
    EXPECT_EQ(managerReadFile(inPlan(QStringLiteral("notes"))), QByteArray("my notes"));
    // 00051607 is the magic number that opens an AppleDouble file.
    EXPECT_EQ(managerReadFile(inPlan(QStringLiteral("._notes"))).left(4), QByteArray::fromHex("00051607"));

    ASSERT_TRUE(manager->renameFile(QStringLiteral("notes"), QStringLiteral("report")));
    EXPECT_TRUE(QFile::exists(inPlan(QStringLiteral("report"))));
    EXPECT_TRUE(QFile::exists(inPlan(QStringLiteral("._report"))));
    EXPECT_FALSE(QFile::exists(inPlan(QStringLiteral("._notes"))));
    // The side file is on the server but is not listed, since callers should see only their own
    // files.
    EXPECT_EQ(manager->filesAtPath(QStringLiteral("/")), QStringList{QStringLiteral("report")});

    ASSERT_TRUE(manager->removeFile(QStringLiteral("report")));
    // Hidden entries must be asked for, or a side file left behind would go unnoticed because its
    // name starts with a dot.
    EXPECT_TRUE(QDir(inPlan(QString())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    const QString profile = writeFile(QStringLiteral(".profile"), "p");
    manager->upload(profile, QStringLiteral(".profile"), nullptr);
    EXPECT_TRUE(QFile::exists(inPlan(QStringLiteral("._profile"))));
}

// A folder with the side file's name makes the server refuse that STOR. Data without its side file
// must not stay on the server, whichever of the two is sent first.
TEST_F(TLFileHostTargetFileManagerTest, AFileWhoseSideFileCannotBeStoredIsNotStored)
{
    QDir().mkpath(inPlan(QStringLiteral("._blocked")));
    const QString local = writeFile(QStringLiteral("blocked"), "data");
    const Raised raised = raisedBy([&] { manager->upload(local, QStringLiteral("blocked"), nullptr); });
    EXPECT_EQ(raised.name, QString(kTLFileHostTargetFileManagerException));
    // Without a fork the side file goes first, so its refusal ends the upload before the data is
    // sent.
    EXPECT_FALSE(QFile::exists(inPlan(QStringLiteral("blocked"))));
    // The failure's code can still be read after the exception has been caught.
    EXPECT_NE(manager->ftpError(), 0);

    // A file with a resource fork stores its data first, for the fork continues the data's
    // cipher stream: the data goes again when the side file cannot follow.
    testsupport::XattrFolder forks(tempDir());
    // Returns and does not skip, because the first half of the test has already run and its result
    // should count.
    if (!forks.isValid())
        return;
    QDir().mkpath(inPlan(QStringLiteral("._forked")));
    const QString forked = forks.path() + QStringLiteral("/forked");
    managerWriteFile(forked, "data");
    ASSERT_EQ(ExtendedAttributes::set(AT_FDCWD, QFile::encodeName(forked).constData(), platform::fs::kResourceForkAttribute,
                                      "fork", 4, 0), 0);
    CipherDelegate encipher(true, QByteArray(32, '\x42'));
    server->clearCommands();
    const Raised second = raisedBy([&] { manager->upload(forked, QStringLiteral("forked"), &encipher); });
    EXPECT_EQ(second.name, QString(kTLFileHostTargetFileManagerException));
    EXPECT_FALSE(QFile::exists(inPlan(QStringLiteral("forked"))));
    // The order is the point: data, then the refused side file, then the removal of the data.
    EXPECT_EQ(storesAndRenames(), (QStringList{QStringLiteral("STOR Backups/Plan/forked"), QStringLiteral("STOR Backups/Plan/._forked"),
                                               QStringLiteral("DELE Backups/Plan/forked")}));
}

// "notes" and ".notes" share the side file "._notes", so the second one to arrive would overwrite
// the first one's attributes. Names that start with "._" are refused as targets because they are
// side files' own names.
TEST_F(TLFileHostTargetFileManagerTest, NamesThatWouldShareOrTakeASideFileAreRefused)
{
    manager->upload(writeFile(QStringLiteral("notes"), "plain notes"), QStringLiteral("notes"), nullptr);
    // Kept to compare byte for byte: a refused rename must not have touched the side file of
    // "notes".
    const QByteArray notesSide = managerReadFile(inPlan(QStringLiteral("._notes")));
    // The daemon's way: a temporary name, then a replacing rename onto the final name.
    manager->upload(writeFile(QStringLiteral(".notes"), "dotted"), QStringLiteral(".123"), nullptr);
    // The file's side file "._123" would have to move onto "._notes", which belongs to "notes".
    EXPECT_FALSE(manager->replaceFile(QStringLiteral(".123"), QStringLiteral(".notes")));
    EXPECT_FALSE(manager->renameFile(QStringLiteral(".123"), QStringLiteral(".notes")));
    // Here the data itself would land on the side file of "notes".
    EXPECT_FALSE(manager->replaceFile(QStringLiteral(".123"), QStringLiteral("._notes")));
    EXPECT_EQ(managerReadFile(inPlan(QStringLiteral("._notes"))), notesSide);
    EXPECT_EQ(managerReadFile(inPlan(QStringLiteral("notes"))), QByteArray("plain notes"));
    EXPECT_FALSE(QFile::exists(inPlan(QStringLiteral(".notes"))));

    // An upload has no result to return, so the refusal comes as an exception where the renames
    // above answer false.
    const Raised raised = raisedBy([&] { manager->upload(writeFile(QStringLiteral("x"), "x"), QStringLiteral("._x"), nullptr); });
    EXPECT_EQ(raised.name, QString(kTLFileHostTargetFileManagerException));
    EXPECT_FALSE(QFile::exists(inPlan(QStringLiteral("._x"))));
}

// renameFile refuses an existing target, replaceFile takes its place. The two are kept apart so
// that a caller has to ask for the loss of the old file.
TEST_F(TLFileHostTargetFileManagerTest, RenameNeverReplacesAndReplaceDoesInOneStepWhereTheServerAllows)
{
    manager->upload(writeFile(QStringLiteral("a"), "new"), QStringLiteral(".tmp1"), nullptr);
    manager->upload(writeFile(QStringLiteral("b"), "old"), QStringLiteral("doc"), nullptr);
    EXPECT_FALSE(manager->renameFile(QStringLiteral(".tmp1"), QStringLiteral("doc")));
    EXPECT_EQ(managerReadFile(inPlan(QStringLiteral("doc"))), QByteArray("old"));

    server->clearCommands();
    ASSERT_TRUE(manager->replaceFile(QStringLiteral(".tmp1"), QStringLiteral("doc")));
    EXPECT_EQ(managerReadFile(inPlan(QStringLiteral("doc"))), QByteArray("new"));
    EXPECT_FALSE(QFile::exists(inPlan(QStringLiteral(".tmp1"))));
    // The temporary file's side file must move as well, or it would stay on the server with no
    // file to belong to.
    EXPECT_FALSE(QFile::exists(inPlan(QStringLiteral("._tmp1"))));
    EXPECT_TRUE(QFile::exists(inPlan(QStringLiteral("._doc"))));
    // No DELE was sent, so there was no moment at which "doc" was gone.
    EXPECT_EQ(storesAndRenames().filter(QStringLiteral("DELE")), QStringList());

    // A folder of the name is never replaced.
    QDir().mkpath(inPlan(QStringLiteral("folder")));
    manager->upload(writeFile(QStringLiteral("c"), "c"), QStringLiteral(".tmp2"), nullptr);
    EXPECT_FALSE(manager->replaceFile(QStringLiteral(".tmp2"), QStringLiteral("folder")));
}

// On such a server a replacement takes two steps, a removal and a rename. The result is the same
// as before, but "doc" is absent for a moment between them, and this has to be logged.
TEST_F(TLFileHostTargetFileManagerTest, AServerThatRefusesReplacingRenamesGetsTheOldFileRemovedFirst)
{
    testsupport::FtpTestServerOptions options;
    options.refuseReplacingRename = true;
    startServer(options);
    // Created before the replacement, so that the message is captured.
    testsupport::CaptureLogSink log;
    manager->upload(writeFile(QStringLiteral("a"), "new"), QStringLiteral(".tmp1"), nullptr);
    manager->upload(writeFile(QStringLiteral("b"), "old"), QStringLiteral("doc"), nullptr);
    ASSERT_TRUE(manager->replaceFile(QStringLiteral(".tmp1"), QStringLiteral("doc")));
    EXPECT_EQ(managerReadFile(inPlan(QStringLiteral("doc"))), QByteArray("new"));
    EXPECT_TRUE(QFile::exists(inPlan(QStringLiteral("._doc"))));
    EXPECT_FALSE(QFile::exists(inPlan(QStringLiteral("._tmp1"))));
    EXPECT_TRUE(log.contains(QStringLiteral("not atomic")));

    // A whole-file write goes under a temporary name and over the old file the same way.
    ASSERT_TRUE(manager->createFile(QStringLiteral("list.plist"), "one"));
    // The second write finds an existing "list.plist", which brings the removal into play; the
    // first one had nothing to replace.
    ASSERT_TRUE(manager->createFile(QStringLiteral("list.plist"), "two"));
    EXPECT_EQ(manager->contentOfFile(QStringLiteral("list.plist")), std::optional<QByteArray>("two"));
    // Temporary names contain ".hvk-". None may remain, and hidden entries are listed so that a
    // leftover would be seen.
    EXPECT_EQ(QDir(inPlan(QString())).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".hvk-")), QStringList());
}

// Sends a file with both attributes there and back, then spoils the server's copy in three ways.
// The error messages tell a failed transfer from a side file that arrived but cannot be read.
TEST_F(TLFileHostTargetFileManagerTest, DownloadsRestoreTheSideFileAndFailClearlyWithoutAGoodOne)
{
    testsupport::XattrFolder local(tempDir());
    if (!local.isValid())
        GTEST_SKIP() << "no file system here keeps user extended attributes";
    const QString source = local.path() + QStringLiteral("/source");
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("contents");
    }
    // Finder info has a fixed length of 32 bytes.
    const QByteArray finder = QByteArray::fromHex("5445585474747874010000000000000000000000000000000700000000000000");
    const QByteArray fork("resource fork bytes");
    ASSERT_EQ(ExtendedAttributes::set(AT_FDCWD, QFile::encodeName(source).constData(), platform::fs::kFinderInfoAttribute,
                                      finder.constData(), size_t(finder.size()), 0), 0);
    ASSERT_EQ(ExtendedAttributes::set(AT_FDCWD, QFile::encodeName(source).constData(), platform::fs::kResourceForkAttribute,
                                      fork.constData(), size_t(fork.size()), 0), 0);
    manager->upload(source, QStringLiteral("file"), nullptr);

    const QString target = local.path() + QStringLiteral("/target");
    // The process's own user and group are passed, because an ordinary user cannot give a file to
    // somebody else.
    manager->downloadSetuidSetgid(target, QStringLiteral("file"), ::getuid(), ::getgid(), nullptr);
    EXPECT_EQ(managerReadFile(target), QByteArray("contents"));
    // Larger than the 19 bytes of the fork, so a fork that came back too long would show in n.
    QByteArray value(100, '\0');
    const ssize_t n = ExtendedAttributes::get(AT_FDCWD, QFile::encodeName(target).constData(), platform::fs::kResourceForkAttribute,
                                              value.data(), size_t(value.size()));
    EXPECT_EQ(value.left(n), fork);
    // The side file is needed only during the download; no copy of it may stay beside the restored
    // file.
    EXPECT_TRUE(QDir(local.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("._")).isEmpty());

    // Side file missing on the server: the data is there, the download fails.
    QFile::remove(inPlan(QStringLiteral("._file")));
    const QString second = local.path() + QStringLiteral("/second");
    Raised raised = raisedBy([&] { manager->download(second, QStringLiteral("file"), nullptr); });
    EXPECT_EQ(raised.name, QString(kTLFileHostTargetFileManagerException));
    EXPECT_EQ(raised.message, QStringLiteral("Unable to copy file to destination - download interrupted"));
    // The data is complete although the download raised, so the existence of the local file is no
    // proof of success.
    EXPECT_EQ(managerReadFile(second), QByteArray("contents"));

    // A side file with a wrong magic number.
    {
        // Its first four bytes are one above the valid magic number. The block closes the file,
        // which writes it out before the download reads it.
        QFile f(inPlan(QStringLiteral("._file")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex("00051608000200000000000000000000000000000000000000000000"));
    }
    raised = raisedBy([&] { manager->download(local.path() + QStringLiteral("/third"), QStringLiteral("file"), nullptr); });
    EXPECT_EQ(raised.message, QStringLiteral("Cannot decode Apple double header file"));

    // The data file missing.
    raised = raisedBy([&] { manager->download(local.path() + QStringLiteral("/fourth"), QStringLiteral("nothing"), nullptr); });
    // A lost data file gives the same message as a lost side file.
    EXPECT_EQ(raised.message, QStringLiteral("Unable to copy file to destination - download interrupted"));
}

// Uploads with an enciphering delegate and restores with a deciphering one that has the same key.
TEST_F(TLFileHostTargetFileManagerTest, ASecurePlansFileIsEncipheredOnTheServerAndRestoresToItsPlainText)
{
    const QByteArray key(32, '\x42');
    // 15 bytes repeated 5000 times make 75,000 bytes, so plain text left in the stored file would
    // be easy to find.
    const QByteArray plain = QByteArray("secret content ").repeated(5000);
    const QString local = writeFile(QStringLiteral("secret"), plain);
    CipherDelegate encipher(true, key);
    manager->upload(local, QStringLiteral("secret"), &encipher);
    const QByteArray stored = managerReadFile(inPlan(QStringLiteral("secret")));
    // The stored file is compared with encipheredLength and not with the plain size, as
    // enciphering may change the length.
    EXPECT_EQ(stored.size(), TLCipherContext::encipheredLength(plain.size()));
    EXPECT_FALSE(stored.contains("secret content"));

    // A new delegate, since the first one is set up for enciphering and its stream has been used.
    CipherDelegate decipher(false, key);
    const QString back = tempPath(QStringLiteral("back"));
    manager->downloadSetuidSetgid(back, QStringLiteral("secret"), ::getuid(), ::getgid(), &decipher);
    EXPECT_TRUE(managerReadFile(back) == plain);
}

// The fork is enciphered inside the side file while the header stays readable. The test also
// covers a download without a key, side files whose fork is in the clear, and plans without a
// cipher.
TEST_F(TLFileHostTargetFileManagerTest, ASecurePlansResourceForkIsEncipheredInItsSideFileAndRestoresToItsPlainText)
{
    testsupport::XattrFolder local(tempDir());
    if (!local.isValid())
        GTEST_SKIP() << "no file system here keeps user extended attributes";
    const QByteArray key(32, '\x42');
    // 21 bytes repeated 150 times, 3150 in all.
    const QByteArray fork = QByteArray("resource fork secret ").repeated(150);
    // Gives the fork, or an empty array when the attribute cannot be read. The buffer of 70,000
    // bytes is well above the 3150 expected.
    const auto attribute = [](const QString &path) {
        QByteArray value(70000, '\0');
        const ssize_t n = ExtendedAttributes::get(AT_FDCWD, QFile::encodeName(path).constData(),
                                                  platform::fs::kResourceForkAttribute, value.data(), size_t(value.size()));
        return n < 0 ? QByteArray() : value.left(n);
    };
    // An empty data fork leaves the stream's vector to the resource fork.
    const struct {
        // The two cases differ in whether any data runs through the cipher before the fork does.
        const char *name;
        QByteArray data;
    } cases[] = {{"document", QByteArray("secret content ").repeated(500)}, {"Icon", QByteArray()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        const QString source = local.path() + u'/' + name;
        managerWriteFile(source, c.data);
        ASSERT_EQ(ExtendedAttributes::set(AT_FDCWD, QFile::encodeName(source).constData(), platform::fs::kResourceForkAttribute,
                                          fork.constData(), size_t(fork.size()), 0), 0);
        // Made anew for each file, so that the second file's stream does not continue the first
        // one's.
        CipherDelegate encipher(true, key);
        manager->upload(source, name, &encipher);
        const QByteArray side = managerReadFile(inPlan(TLFileHostTargetFileManager::appleDoubleHeaderPathOfFile(name)));
        // The magic number is in the clear, so the file can be recognised as AppleDouble without a
        // key.
        EXPECT_EQ(side.left(4), QByteArray::fromHex("00051607"));
        EXPECT_FALSE(side.contains("fork secret"));
        EXPECT_EQ(managerReadFile(inPlan(name)).size(), TLCipherContext::encipheredLength(c.data.size()));

        CipherDelegate decipher(false, key);
        const QString back = local.path() + QStringLiteral("/back-") + name;
        manager->downloadSetuidSetgid(back, name, ::getuid(), ::getgid(), &decipher);
        EXPECT_TRUE(managerReadFile(back) == c.data);
        EXPECT_TRUE(attribute(back) == fork);

        // Without the key the enciphered fork is never written as it is stored.
        const QString keyless = local.path() + QStringLiteral("/keyless-") + name;
        // No delegate means no key. The download must fail at the side file and not put enciphered
        // bytes into the local resource fork.
        const Raised raised = raisedBy([&] { manager->download(keyless, name, nullptr); });
        EXPECT_EQ(raised.message, QStringLiteral("Cannot decode Apple double header file"));
        EXPECT_TRUE(attribute(keyless).isEmpty());
    }

    // A side file stored by earlier builds holds a secure plan's fork in the clear (entry 2):
    // it is still applied as it is, while the data is deciphered.
    const QString source = local.path() + QStringLiteral("/document");
    // Replaces the enciphered side file on the server's disk with one whose fork is in the clear.
    // The data of "document" stays enciphered as uploaded, so the download has to treat the two
    // differently.
    managerWriteFile(inPlan(QStringLiteral("._document")), TLAppleDoubleBuilder().buildForTargetFile(source));
    CipherDelegate decipher(false, key);
    const QString old = local.path() + QStringLiteral("/old");
    manager->download(old, QStringLiteral("document"), &decipher);
    EXPECT_TRUE(managerReadFile(old) == cases[0].data);
    EXPECT_TRUE(attribute(old) == fork);

    // A plain plan's side file is the fork's side file as ever, byte for byte.
    manager->upload(source, QStringLiteral("plain"), nullptr);
    // Without a delegate the stored bytes must equal the builder's own output. Comparing inside
    // EXPECT_TRUE keeps long binary data out of the failure message.
    EXPECT_TRUE(managerReadFile(inPlan(QStringLiteral("._plain"))) == TLAppleDoubleBuilder().buildForTargetFile(source));
    EXPECT_TRUE(managerReadFile(inPlan(QStringLiteral("plain"))) == cases[0].data);
}

// Goes through the folder calls in sequence, building on what earlier steps left behind: "a" keeps
// the file "f" until the end, which decides how far the chain removal gets.
TEST_F(TLFileHostTargetFileManagerTest, FoldersListingsSizesAndLinks)
{
    ASSERT_TRUE(manager->createRecursiveDirectoryAtPath(QStringLiteral("a/b/c")));
    EXPECT_TRUE(QFileInfo(inPlan(QStringLiteral("a/b/c"))).isDir());
    EXPECT_TRUE(manager->existsDirectory(QStringLiteral("a/b")));
    // "/" means the plan folder and not the root of the server.
    EXPECT_TRUE(manager->existsDirectory(QStringLiteral("/")));
    // The name exists but is a folder, so the test for a file must say no.
    EXPECT_FALSE(manager->existsFile(QStringLiteral("a/b")));
    EXPECT_FALSE(manager->existsDirectory(QStringLiteral("a/x")));

    manager->upload(writeFile(QStringLiteral("f"), "12345"), QStringLiteral("a/f"), nullptr);
    EXPECT_TRUE(manager->existsFile(QStringLiteral("a/f")));
    EXPECT_EQ(manager->fileSize(QStringLiteral("a/f")), 5u);
    // An unknown size has a value of its own, so it cannot be mistaken for an empty file.
    EXPECT_EQ(manager->fileSize(QStringLiteral("a/missing")), TLDeviceFileManagement::kUnknownFileSize);
    // An invalid date is the answer even for a file that exists, so callers cannot rely on dates
    // here.
    EXPECT_FALSE(manager->fileDate(QStringLiteral("a/f")).isValid());
    QStringList files;
    QStringList folders;
    manager->itemsAtPathFilesDirectories(QStringLiteral("a"), &files, &folders);
    EXPECT_EQ(files, QStringList{QStringLiteral("f")});
    // "a" also holds "._f", which appears in neither list.
    EXPECT_EQ(folders, QStringList{QStringLiteral("b")});
    // A folder that cannot be listed gives an empty list, the same answer as an empty folder.
    EXPECT_TRUE(manager->filesAtPath(QStringLiteral("nowhere")).isEmpty());

    // A chain goes from the deepest up, a parent only while empty: "a" holds "f" and stays.
    EXPECT_FALSE(manager->deleteRecursiveDirectoryAtPath(QStringLiteral("a/b/c")));
    // The call answered false because "a" had to stay, yet "a/b/c" and "a/b" are gone: false does
    // not mean that nothing was removed.
    EXPECT_FALSE(QFileInfo::exists(inPlan(QStringLiteral("a/b"))));
    EXPECT_FALSE(QFileInfo::exists(inPlan(QStringLiteral("a/b/c"))));
    EXPECT_TRUE(QFileInfo(inPlan(QStringLiteral("a"))).isDir());

    // A folder seen once is taken to exist until the next connect.
    ASSERT_TRUE(manager->createRecursiveDirectoryAtPath(QStringLiteral("a/d")));
    // Removed on disk without the manager's knowledge, so the next answer can only come from its
    // memory.
    QDir(inPlan(QStringLiteral("a/d"))).removeRecursively();
    EXPECT_TRUE(manager->existsDirectory(QStringLiteral("a/d")));
    manager->disconnect();
    manager->connect();
    // Connecting again has emptied the memory of folders, so the server is asked and the folder is
    // found to be gone.
    EXPECT_FALSE(manager->existsDirectory(QStringLiteral("a/d")));

    const QString link = tempPath(QStringLiteral("link"));
    // The target does not exist, so an upload that followed the link would fail. What is stored is
    // the link's text.
    ASSERT_TRUE(QFile::link(QStringLiteral("../some/target"), link));
    manager->upload(link, QStringLiteral("link"), nullptr);
    EXPECT_EQ(managerReadFile(inPlan(QStringLiteral("link"))), QByteArray("../some/target"));
}

// The listing of every folder named "Gone" also names items outside it, as a hostile server
// might: a folder "../Keep" and a file "../keep.txt", both real siblings of "Gone".
TEST_F(TLFileHostTargetFileManagerTest, AFolderGoesWithItsContentsAndNothingOutsideIt)
{
    // The extra lines are added to the listings of "Gone", so a removal that joined listed names
    // to the folder's path without checking them would reach "Gone/../Keep".
    startServer({.extraListingLines = {{QStringLiteral("Gone"), QStringLiteral("drwxr-xr-x   2 owner group 4096 Jan 01  2020 ../Keep")},
                                       {QStringLiteral("Gone"), QStringLiteral("-rw-r--r--   1 owner group    5 Jan 01  2020 ../keep.txt")}}});
    ASSERT_TRUE(QDir().mkpath(inPlan(QStringLiteral("Keep"))));
    managerWriteFile(inPlan(QStringLiteral("Keep/k")), "kept");
    managerWriteFile(inPlan(QStringLiteral("keep.txt")), "kept");
    ASSERT_TRUE(manager->createRecursiveDirectoryAtPath(QStringLiteral("Gone/sub/deeper")));
    ASSERT_TRUE(manager->createRecursiveDirectoryAtPath(QStringLiteral("Gone/empty")));
    manager->upload(writeFile(QStringLiteral("f"), "f"), QStringLiteral("Gone/f"), nullptr);
    // A dot file brings the side file "._hidden" along. Listings for callers leave side files out,
    // but the removal must find it or the folder would not be empty.
    manager->upload(writeFile(QStringLiteral(".hidden"), "h"), QStringLiteral("Gone/sub/.hidden"), nullptr);
    manager->upload(writeFile(QStringLiteral("g"), "g"), QStringLiteral("Gone/sub/deeper/g"), nullptr);
    ASSERT_TRUE(QFile::exists(inPlan(QStringLiteral("Gone/sub/._hidden"))));
    // A link to the sibling folder: removed itself, never followed into "Keep".
    ASSERT_TRUE(QFile::link(QStringLiteral("../Keep"), inPlan(QStringLiteral("Gone/link"))));
    // Puts the folder into the manager's memory; the check after the removal would prove nothing
    // otherwise.
    ASSERT_TRUE(manager->existsDirectory(QStringLiteral("Gone/sub/deeper")));
    // The commands examined below are then those of the removal alone.
    server->clearCommands();

    EXPECT_TRUE(manager->removeDirectory(QStringLiteral("Gone")));
    EXPECT_FALSE(QFileInfo::exists(inPlan(QStringLiteral("Gone"))));
    EXPECT_EQ(managerReadFile(inPlan(QStringLiteral("Keep/k"))), QByteArray("kept"));
    EXPECT_EQ(managerReadFile(inPlan(QStringLiteral("keep.txt"))), QByteArray("kept"));
    // Checks the commands as well as the files, because a request for an outside item that the
    // server happened to refuse would leave no trace on disk. Both spellings are needed as the
    // search is case-sensitive.
    for (const QString &command : server->commands())
        EXPECT_FALSE(command.contains(QLatin1String("..")) || command.contains(QLatin1String("Keep")) || command.contains(QLatin1String("keep")))
            << command.toStdString();
    // FTP's RMD takes only an empty folder, so the contents go first and the named folder comes
    // last.
    EXPECT_EQ(server->commands().filter(QStringLiteral("RMD ")).constLast(), QStringLiteral("RMD Backups/Plan/Gone"));
    // The folders below went with it from the cache of folders found.
    EXPECT_FALSE(manager->existsDirectory(QStringLiteral("Gone/sub/deeper")));
    EXPECT_TRUE(manager->existsDirectory(QStringLiteral("Keep")));
    // A folder removed with its contents leaves its empty parents behind only when asked.
    ASSERT_TRUE(manager->createRecursiveDirectoryAtPath(QStringLiteral("x/y")));
    manager->upload(writeFile(QStringLiteral("z"), "z"), QStringLiteral("x/y/z"), nullptr);
    // True this time: "x" holds nothing but "y", so the whole chain goes, unlike "a" in the test
    // above, which kept a file.
    EXPECT_TRUE(manager->deleteRecursiveDirectoryAtPath(QStringLiteral("x/y")));
    EXPECT_FALSE(QFileInfo::exists(inPlan(QStringLiteral("x"))));
}

// "ghost" is listed in "Stuck" but is not there, so the server refuses to remove it.
TEST_F(TLFileHostTargetFileManagerTest, ARemovalTheServerRefusesPartWayAnswersFalse)
{
    // The made-up line has a valid form, so the manager takes "ghost" for a real file and tries to
    // delete it.
    startServer({.extraListingLines = {{QStringLiteral("Stuck"), QStringLiteral("-rw-r--r--   1 owner group    5 Jan 01  2020 ghost")}}});
    ASSERT_TRUE(manager->createRecursiveDirectoryAtPath(QStringLiteral("Stuck")));
    manager->upload(writeFile(QStringLiteral("a"), "a"), QStringLiteral("Stuck/a"), nullptr);
    EXPECT_FALSE(manager->removeDirectory(QStringLiteral("Stuck")));
    EXPECT_TRUE(QFileInfo(inPlan(QStringLiteral("Stuck"))).isDir());
    // One refused deletion is enough to hold back the RMD, since the folder must not be treated as
    // empty.
    EXPECT_TRUE(server->commands().filter(QStringLiteral("RMD ")).isEmpty());

    struct Case {
        const char *what;
        QString root;
        QString path;
    };
    server->clearCommands();
    // With an empty root, "/" is the login folder itself, and removing that would take everything
    // the account holds. Both cases must answer false without sending a single DELE or RMD.
    const Case cases[] = {
        {"a folder that is not there", QStringLiteral("Backups/Plan"), QStringLiteral("missing")},
        {"the login folder", QString(), QStringLiteral("/")},
    };
    for (const Case &c : cases) {
        // Changed while connected; it takes effect on the next call without a new login.
        manager->setDeviceRootPath(c.root);
        EXPECT_FALSE(manager->removeDirectory(c.path)) << c.what;
    }
    for (const QString &command : server->commands())
        EXPECT_FALSE(command.startsWith(QLatin1String("DELE ")) || command.startsWith(QLatin1String("RMD "))) << command.toStdString();

    // The root goes back to the plan folder first, so that the refusal below comes from the closed
    // connection and not from the path.
    manager->setDeviceRootPath(QStringLiteral("Backups/Plan"));
    manager->disconnect();
    EXPECT_FALSE(manager->removeDirectory(QStringLiteral("Stuck")));
    EXPECT_TRUE(QFileInfo(inPlan(QStringLiteral("Stuck"))).isDir());
}

// The notice must come from another thread, hence the atomics and the wait. A disconnect the
// caller asked for posts none, so the count is 1 at the end even though disconnect() was called
// first.
TEST_F(TLFileHostTargetFileManagerTest, ALostConnectionIsAnnouncedOnceFromAnotherThreadAndADisconnectNever)
{
    std::atomic<int> notices{0};
    std::atomic<bool> otherThread{false};
    const std::thread::id caller = std::this_thread::get_id();
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        this, QString(kTLFileHostTargetFileManagerDisconnectedNotification), manager.get(), [&](const auto &) {
            // Stored before the count goes up, so a waiting thread that sees the new count also
            // sees this value.
            otherThread = std::this_thread::get_id() != caller;
            ++notices;
        });
    manager->disconnect();
    EXPECT_FALSE(manager->isConnected());
    manager->connect();
    ASSERT_TRUE(manager->isConnected());

    server->kill();
    // Three failing calls in a row must lead to one notice and not three. They answer false, as
    // they would for a file that does not exist.
    EXPECT_FALSE(manager->existsFile(QStringLiteral("x")));
    EXPECT_FALSE(manager->existsFile(QStringLiteral("y")));
    EXPECT_FALSE(manager->existsFile(QStringLiteral("z")));
    const Raised raised = raisedBy([&] { manager->upload(writeFile(QStringLiteral("u"), "u"), QStringLiteral("u"), nullptr); });
    // A lost connection raises a different exception name from a failed transfer, which is
    // kTLFileHostTargetFileManagerException in the tests above.
    EXPECT_EQ(raised.name, QString(kTLFileHostTargetException));
    // Waits at most 500 times 10 ms, 5 seconds, and stops as soon as a notice arrives.
    for (int i = 0; i < 500 && notices == 0; ++i)
        QThread::msleep(10);
    // Gives a second, unwanted notice time to arrive before the count is checked.
    QThread::msleep(100);
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(otherThread);
    // The lambda refers to local variables of this test, so it must not stay registered after they
    // are gone.
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    TLFileHostTargetFileManager noPassword;
    noPassword.setHost(server->host());
    noPassword.setUsername(QLatin1String(FtpTestServer::kUser));
    noPassword.connect();
    EXPECT_FALSE(noPassword.isConnected());
}

} // namespace
