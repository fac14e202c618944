/*
 * Drives an FTP session against a real server process and checks the answer code of each call, the
 * files left under the server's root and the commands the server recorded. The fixture owns one
 * server and one session per test; a test logs in through connect(), which also empties the
 * command record, so later counts cover only the test's own requests. Files put straight on disk
 * bypass the session, which lets a test tell cached answers from fresh ones. Two plain tests at
 * the end need no server and check the listing-line parser and the string splitter.
 */
#include "engine/destinations/ftp/TLFTPSession.h"
#include "engine/destinations/ftp/TLSplittingFunctions.h"
#include "engine/destinations/ftp/ftpparse.h"
#include "engine/model/copy/TLCopyCallbacks.h"
#include "platform/core/NotificationCenter.h"
#include "testsupport/FtpTestServer.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using testsupport::FtpTestServer;

namespace {

// An unreadable file gives "<missing>" and not an empty array, so a comparison with an empty
// file's content cannot pass by accident.
QByteArray sessionReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Counts "FTPSessionDisconnected" from one session.
class DisconnectCounter {
public:
    // Only notices sent by this session are counted, so another session in the process cannot
    // change the number.
    explicit DisconnectCounter(const TLFTPSession *session)
    {
        _token = platform::NotificationCenter::defaultCenter().addObserver(
            this, QString(kTLFTPSessionDisconnectedNotification), session, [this](const auto &) { ++count; });
    }
    // The observer's lambda holds this, so it has to be unregistered before the counter's memory
    // goes.
    ~DisconnectCounter() { platform::NotificationCenter::defaultCenter().removeObserver(_token); }
    std::atomic<int> count{0};

private:
    platform::NotificationCenter::Token _token = 0;
};

// A delegate that records progress, aborts past a byte count, and may change the data (a
// stand-in for the cipher: every byte XOR 0x5A, and an extra byte in front of the first chunk).
class RecordingDelegate : public TLCopyCallbacks {
public:
    // A result of -1 stops the transfer and 0 lets it go on. With abortAfter at 1, a report of 0
    // bytes copied still continues and the first report of at least one byte aborts.
    qint32 copyProgress(quint64 copied, quint64 total) override
    {
        lastCopied = copied;
        lastTotal = total;
        ++calls;
        return abortAfter && copied >= abortAfter ? -1 : 0;
    }
    // In transform mode the chunk grows: the first one comes out one byte longer than it went in,
    // so the receiver must use outSize and not the size it passed.
    void preWrite(const void *in, quint32 size, const void **out, quint32 *outSize) override
    {
        // Without transform the caller gets its own pointer back and no byte is copied.
        if (!transform) {
            *out = in;
            *outSize = size;
            return;
        }
        buffer.clear();
        if (!started)
            buffer.append('#');
        started = true;
        const char *bytes = static_cast<const char *>(in);
        for (quint32 i = 0; i < size; ++i)
            buffer.append(char(bytes[i] ^ 0x5A));
        *out = buffer.constData();
        *outSize = quint32(buffer.size());
    }
    // Zero means never abort, because the test in copyProgress needs a non-zero limit first.
    quint64 abortAfter = 0;
    bool transform = false;
    // Set by the first transformed chunk and not reset afterwards, so a second transfer with the
    // same delegate would get no '#'. Each transforming transfer below therefore has a delegate of
    // its own.
    bool started = false;
    // A member and not a local, since *out still points into it after preWrite returns. The next
    // call overwrites it.
    QByteArray buffer;
    quint64 lastCopied = 0;
    quint64 lastTotal = 0;
    int calls = 0;
};

// googletest builds a new fixture for each test, so no login, cached listing or server folder is
// shared between tests. Tests call connect() themselves because some have to prepare the server's
// files before the session sees them.
class TLFTPSessionTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // A skip in SetUp leaves the function at once and keeps the test body from running, so no
        // test meets the null server pointer.
        if (!FtpTestServer::available())
            GTEST_SKIP() << "python3-pyftpdlib is not installed (./dev setup installs it)";
        server = std::make_unique<FtpTestServer>(tempPath(QStringLiteral("server")), tempPath(QStringLiteral("ftp")));
        ASSERT_TRUE(server->start());
    }

    // An ASSERT here ends only this helper and not the test that called it. The failure is still
    // recorded, and the test's following steps then run without a login.
    void connect()
    {
        ASSERT_EQ(session.connectToHost(server->host(), QLatin1String(FtpTestServer::kUser),
                                        QLatin1String(FtpTestServer::kPassword)),
                  TLFTPSession::Success);
        // Drops the login's own commands, so that tests may compare the whole record with what
        // they asked for.
        server->clearCommands();
    }
    QString onServer(const QString &relative) const { return server->root() + u'/' + relative; }
    // The names the server lists in folder, sorted; none when the listing fails.
    QStringList listedNames(const QString &folder)
    {
        QList<TLFTPSession::FileInfo> entries;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(session.contentsOfDirectory(folder, &entries), TLFTPSession::Success);
        QStringList listed;
        for (const auto &e : entries)
            listed.append(e.name);
        // The server's order is not part of the contract; callers sort their expected names with
        // the same QStringList order.
        listed.sort();
        return listed;
    }

    // Writes below the server's root on disk, so no command is recorded and the session's cached
    // listings are not told of the file.
    void putOnServer(const QString &relative, const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(onServer(relative)).absolutePath());
        QFile f(onServer(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // Matches by prefix: "LIST" counts a bare "LIST" as well as "LIST Backups".
    int countCommands(const QString &prefix) const
    {
        int n = 0;
        for (const QString &c : server->commands())
            n += c.startsWith(prefix) ? 1 : 0;
        return n;
    }
    // The commands other than the transfer set-up a client sends before each request.
    QStringList fileCommands() const
    {
        QStringList out;
        for (const QString &c : server->commands()) {
            static const QStringList kinds = {QStringLiteral("MKD"), QStringLiteral("RMD"), QStringLiteral("DELE"),
                                              QStringLiteral("RNFR"), QStringLiteral("RNTO"), QStringLiteral("STOR"),
                                              QStringLiteral("RETR"), QStringLiteral("LIST")};
            // Compares the whole first word: "LIST Backups" gives "LIST" and is kept with its
            // argument, while a verb outside the list is dropped.
            if (kinds.contains(c.section(u' ', 0, 0)))
                out.append(c);
        }
        return out;
    }

    // Declared before the session, so it is destroyed after it and the session still has its
    // server while it closes.
    std::unique_ptr<FtpTestServer> server;
    TLFTPSession session;
};

// A refused login leaves the session unconnected and still usable for a second attempt. Once
// connected, a further connectToHost answers Success without looking at the new credentials.
TEST_F(TLFTPSessionTest, LoginIsRefusedForAWrongPasswordAndNotRepeatedOnceConnected)
{
    EXPECT_EQ(session.connectToHost(server->host(), QLatin1String(FtpTestServer::kUser), QStringLiteral("wrong")),
              TLFTPSession::LoginRefused);
    EXPECT_FALSE(session.isConnected());
    QList<TLFTPSession::FileInfo> entries;
    EXPECT_EQ(session.contentsOfDirectory(QString(), &entries), TLFTPSession::NotConnected);

    connect();
    EXPECT_TRUE(session.isConnected());
    // The server does not know "other", so Success together with an empty command record shows
    // that the call returned before any login was tried.
    EXPECT_EQ(session.connectToHost(server->host(), QStringLiteral("other"), QStringLiteral("other")),
              TLFTPSession::Success);
    EXPECT_TRUE(server->commands().isEmpty()) << server->commands().join(u'|').toStdString();
    // The password went in its own command, never in the clear into the record of commands.
    EXPECT_EQ(countCommands(QStringLiteral("USER")), 0);
}

// Each host holds a character that would end or split the host part of an address ('/', '@', '?',
// '#'), a line break, or nothing at all. The answer is InvalidPath and not a connection error.
TEST_F(TLFTPSessionTest, HostsThatWouldChangeTheAddressAreRefusedBeforeAnythingIsSent)
{
    for (const char *host : {"evil.example/x", "user@127.0.0.1", "127.0.0.1?x", "127.0.0.1#x", "a\r\nb", ""}) {
        EXPECT_EQ(session.connectToHost(QString::fromLatin1(host), QStringLiteral("u"), QStringLiteral("p")),
                  TLFTPSession::InvalidPath)
            << host;
        EXPECT_FALSE(session.isConnected());
    }
    // A port and a bracketed IPv6 literal contain colons and brackets and must still pass the
    // check.
    EXPECT_TRUE(TLFTPSession::isAcceptableHost(QStringLiteral("ftp.example.net:2121")));
    EXPECT_TRUE(TLFTPSession::isAcceptableHost(QStringLiteral("[::1]:21")));
}

// Existence is answered from a listing of the parent folder that the session keeps. The test
// follows the number of LIST commands: 1 after four checks, 2 after an upload, and still 2 after a
// deletion.
TEST_F(TLFTPSessionTest, ExistenceTestsOfOneFolderCostOneListingUntilAnUploadChangesIt)
{
    putOnServer(QStringLiteral("Backups/a"), "A");
    putOnServer(QStringLiteral("Backups/b"), "BB");
    connect();
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("Backups/a")), TLFTPSession::Success);
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("Backups/b")), TLFTPSession::Success);
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("Backups/c")), TLFTPSession::PathMissing);
    // "A" differs from the stored "a" only in case, so names are compared case-sensitively.
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("Backups/A")), TLFTPSession::PathMissing);
    EXPECT_EQ(fileCommands(), QStringList{QStringLiteral("LIST Backups")});

    // "Backups" and "Backups/" are one folder.
    QList<TLFTPSession::FileInfo> entries;
    // Reads the same cached listing as the existence checks, hence the count stays at 1.
    EXPECT_EQ(session.contentsOfDirectory(QStringLiteral("Backups"), &entries), TLFTPSession::Success);
    EXPECT_EQ(countCommands(QStringLiteral("LIST")), 1);
    ASSERT_EQ(entries.size(), 2);
    std::sort(entries.begin(), entries.end(), [](const auto &x, const auto &y) { return x.name < y.name; });
    EXPECT_EQ(entries[1], (TLFTPSession::FileInfo{QStringLiteral("b"), 2, false}));

    // The upload makes the cached listing stale, so the next check pays for a second LIST. A cache
    // left in place would still answer PathMissing for "c".
    ASSERT_EQ(session.uploadFromData("new", QStringLiteral("Backups/c"), nullptr), TLFTPSession::Success);
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("Backups/c")), TLFTPSession::Success);
    EXPECT_EQ(countCommands(QStringLiteral("LIST")), 2);

    // A deletion takes the name out of the cached listing: no transfer to learn it is gone.
    ASSERT_EQ(session.deleteFile(QStringLiteral("Backups/a")), TLFTPSession::Success);
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("Backups/a")), TLFTPSession::PathMissing);
    EXPECT_EQ(countCommands(QStringLiteral("LIST")), 2);
    EXPECT_FALSE(QFile::exists(onServer(QStringLiteral("Backups/a"))));

    // The login folder under "", "/" and nothing.
    server->clearCommands();
    // A null string, an empty string and "/" must share one cache entry: three calls, one LIST
    // without an argument. The list is reused, and its size staying at 1 shows that each call
    // replaces the earlier content.
    for (const QString &root : {QString(), QStringLiteral(""), QStringLiteral("/")}) {
        EXPECT_EQ(session.contentsOfDirectory(root, &entries), TLFTPSession::Success);
        ASSERT_EQ(entries.size(), 1);
        // The size is compared with itself because a folder's size depends on the server's file
        // system. Only the name and the folder flag are really checked.
        EXPECT_EQ(entries[0], (TLFTPSession::FileInfo{QStringLiteral("Backups"), entries[0].size, true}));
    }
    EXPECT_EQ(fileCommands(), QStringList{QStringLiteral("LIST")});
}

// Only "a" exists at first, so creating "a/b/c" sends two MKD commands, parent before child, each
// path ending in a slash.
TEST_F(TLFTPSessionTest, FolderCreationMakesOnlyTheMissingLevels)
{
    QDir().mkpath(onServer(QStringLiteral("a")));
    connect();
    ASSERT_EQ(session.createDirectory(QStringLiteral("a/b/c")), TLFTPSession::Success);
    QStringList mkd;
    // The record may also hold the LIST commands used to find which levels exist, so only MKD is
    // kept for the comparison.
    for (const QString &c : fileCommands()) {
        if (c.startsWith(QLatin1String("MKD")))
            mkd.append(c);
    }
    EXPECT_EQ(mkd, (QStringList{QStringLiteral("MKD a/b/"), QStringLiteral("MKD a/b/c/")}));
    EXPECT_TRUE(QFileInfo(onServer(QStringLiteral("a/b/c"))).isDir());

    server->clearCommands();
    // Creating a folder that is already there is a success and sends no MKD.
    EXPECT_EQ(session.createDirectory(QStringLiteral("a/b/c")), TLFTPSession::Success);
    EXPECT_EQ(countCommands(QStringLiteral("MKD")), 0);

    // Removal takes one empty folder; a folder with something in it is refused.
    putOnServer(QStringLiteral("a/b/c/file"), "x");
    EXPECT_EQ(session.deleteDirectory(QStringLiteral("a/b/c")), TLFTPSession::CommandRefused);
    // The leading slash names the same file as "a/b/c/file": once it is deleted, the folder is
    // empty and can be removed.
    ASSERT_EQ(session.deleteFile(QStringLiteral("/a/b/c/file")), TLFTPSession::Success);
    EXPECT_EQ(session.deleteDirectory(QStringLiteral("a/b/c")), TLFTPSession::Success);
    EXPECT_FALSE(QFileInfo::exists(onServer(QStringLiteral("a/b/c"))));
}

// Separates three kinds of answer: CommandRefused when the server says no, PathMissing for an
// empty argument, which is answered without sending a file command, and RetrieveRefused when a
// listing fails.
TEST_F(TLFTPSessionTest, RefusedCommandsAndMissingArgumentsAnswerTheirCodes)
{
    connect();
    EXPECT_EQ(session.deleteFile(QStringLiteral("no such file")), TLFTPSession::CommandRefused);
    server->clearCommands();
    EXPECT_EQ(session.rename(QStringLiteral("x"), QString()), TLFTPSession::PathMissing);
    EXPECT_EQ(session.uploadFromData("x", QString(), nullptr), TLFTPSession::PathMissing);
    EXPECT_EQ(session.downloadFile(QString(), tempPath(QStringLiteral("d")), true, nullptr), TLFTPSession::PathMissing);
    EXPECT_TRUE(fileCommands().isEmpty());
    EXPECT_EQ(session.rename(QStringLiteral("missing"), QStringLiteral("other")), TLFTPSession::CommandRefused);

    // A command after a transfer sends the command alone: neither the transfer's file nor its
    // commands come again.
    ASSERT_EQ(session.uploadFromData("u", QStringLiteral("uploaded"), nullptr), TLFTPSession::Success);
    ASSERT_EQ(session.rename(QStringLiteral("uploaded"), QStringLiteral("renamed")), TLFTPSession::Success);
    server->clearCommands();
    ASSERT_EQ(session.deleteFile(QStringLiteral("renamed")), TLFTPSession::Success);
    EXPECT_EQ(fileCommands(), QStringList{QStringLiteral("DELE renamed")});
    // A folder that is not there fails its listing (the server refuses the LIST) without ending
    // the session.
    QList<TLFTPSession::FileInfo> entries;
    EXPECT_EQ(session.contentsOfDirectory(QStringLiteral("no/such/folder"), &entries), TLFTPSession::RetrieveRefused);
    // The failed listing's code is passed on and not turned into PathMissing, so a caller can tell
    // "this folder could not be listed" from "the folder has no such name".
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("no/such/folder/file")), TLFTPSession::RetrieveRefused);
    EXPECT_TRUE(session.isConnected());
}

// Characters such as '%' and '#' have a meaning in addresses, so a name not escaped for one would
// be stored under another name. Each file's content is its own name in UTF-8, which ties the file
// found on disk to the name that was sent.
TEST_F(TLFTPSessionTest, NamesAreStoredExactlyAndLineBreaksAreNeverSent)
{
    connect();
    for (const QString &name : {QStringLiteral("100% sure"), QStringLiteral("#hash tag"), QStringLiteral("ü ö é.txt"),
                                QStringLiteral("a+b=c&d;e")}) {
        ASSERT_EQ(session.uploadFromData(name.toUtf8(), name, nullptr), TLFTPSession::Success) << name.toStdString();
        EXPECT_EQ(sessionReadFile(onServer(name)), name.toUtf8());
        EXPECT_EQ(session.checkExistenceOfPath(name), TLFTPSession::Success) << name.toStdString();
        ASSERT_EQ(session.rename(name, name + QStringLiteral(" 2")), TLFTPSession::Success);
        EXPECT_TRUE(QFile::exists(onServer(name + QStringLiteral(" 2"))));
    }
    putOnServer(QStringLiteral("victim"), "keep");
    server->clearCommands();
    // FTP commands end at a line break. Sent as it stands, this name would finish one command and
    // start a second that deletes "victim".
    const QString crafted = QStringLiteral("x\r\nDELE victim");
    EXPECT_EQ(session.deleteFile(crafted), TLFTPSession::InvalidPath);
    EXPECT_EQ(session.createDirectory(QStringLiteral("a\nb")), TLFTPSession::InvalidPath);
    EXPECT_EQ(session.rename(QStringLiteral("victim"), crafted), TLFTPSession::InvalidPath);
    EXPECT_EQ(session.uploadFromData("x", crafted, nullptr), TLFTPSession::InvalidPath);
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("a\rb")), TLFTPSession::InvalidPath);
    // A null character ends a C string, so this name could shrink to "victim" on its way and
    // delete the wrong file.
    EXPECT_EQ(session.deleteFile(QStringLiteral("victim") + QChar(0) + QStringLiteral("x")), TLFTPSession::InvalidPath);
    // The names are refused before anything is sent; a refusal by the server would have left a
    // command here.
    EXPECT_TRUE(server->commands().isEmpty()) << server->commands().join(u'|').toStdString();
    EXPECT_EQ(sessionReadFile(onServer(QStringLiteral("victim"))), QByteArray("keep"));
}

TEST_F(TLFTPSessionTest, UploadsAndDownloadsRoundTripAndAFailedOpenLeavesTheHandleUsable)
{
    connect();
    // 3,145,745 bytes: enough for many chunks, with a last one that does not end on a round
    // boundary.
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    // i * 7 alone repeats every 256 bytes, which would hide a lost or swapped block. The i / 1000
    // term shifts the pattern: byte 0 is 0, while byte 1024 is (7168 + 1) mod 256 = 1.
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + i / 1000);
    const QString local = writeFile(QStringLiteral("big.bin"), big);
    RecordingDelegate progress;
    ASSERT_EQ(session.uploadFile(local, QStringLiteral("big.bin"), &progress), TLFTPSession::Success);
    EXPECT_EQ(sessionReadFile(onServer(QStringLiteral("big.bin"))), big);
    EXPECT_GT(progress.calls, 0);
    EXPECT_EQ(progress.lastTotal, quint64(big.size()));
    // The last report must reach the full size, so a progress display ends at 100 percent.
    EXPECT_EQ(progress.lastCopied, quint64(big.size()));

    // Empty data must still create a file of zero bytes; it is not taken as nothing to do.
    ASSERT_EQ(session.uploadFromData(QByteArray(), QStringLiteral("empty"), nullptr), TLFTPSession::Success);
    EXPECT_TRUE(QFileInfo(onServer(QStringLiteral("empty"))).isFile());
    EXPECT_EQ(QFileInfo(onServer(QStringLiteral("empty"))).size(), 0);

    const QString back = tempPath(QStringLiteral("back.bin"));
    ASSERT_EQ(session.downloadFile(QStringLiteral("big.bin"), back, true, nullptr), TLFTPSession::Success);
    EXPECT_EQ(sessionReadFile(back), big);
    // Without overwrite an existing local item is never written over, nor a link followed.
    EXPECT_EQ(session.downloadFile(QStringLiteral("empty"), back, false, nullptr), TLFTPSession::OtherFailure);
    EXPECT_EQ(sessionReadFile(back), big);
    ASSERT_TRUE(QFile::link(back, tempPath(QStringLiteral("link"))));
    // Here overwrite is true, so the refusal comes from the target being a link. Following it
    // would have emptied back.bin.
    EXPECT_EQ(session.downloadFile(QStringLiteral("empty"), tempPath(QStringLiteral("link")), true, nullptr),
              TLFTPSession::OtherFailure);
    EXPECT_EQ(sessionReadFile(back), big);

    // The local file cannot be opened, so nothing is stored as "m". The next upload shows that the
    // session is not left in a broken state.
    EXPECT_EQ(session.uploadFile(tempPath(QStringLiteral("missing")), QStringLiteral("m"), nullptr), TLFTPSession::OtherFailure);
    ASSERT_EQ(session.uploadFromData("after", QStringLiteral("after"), nullptr), TLFTPSession::Success);
    EXPECT_EQ(sessionReadFile(onServer(QStringLiteral("after"))), QByteArray("after"));
    QList<TLFTPSession::FileInfo> entries;
    EXPECT_EQ(session.contentsOfDirectory(QString(), &entries), TLFTPSession::Success);
    // big.bin, empty and after: the failed upload added no fourth entry.
    EXPECT_EQ(entries.size(), 3);
}

// Three transfers, each with its own delegate: one aborted, one encoding on upload and one
// decoding on download.
TEST_F(TLFTPSessionTest, TheDelegateSeesProgressMayAbortAndTransformsTheDataBothWays)
{
    connect();
    const QByteArray content(2 * 1024 * 1024, 'p');
    const QString local = writeFile(QStringLiteral("src"), content);
    RecordingDelegate aborting;
    aborting.abortAfter = 1;
    EXPECT_EQ(session.uploadFile(local, QStringLiteral("aborted"), &aborting), TLFTPSession::OtherFailure);
    // QFileInfo gives size 0 for a file that does not exist, so this holds whether the server kept
    // a partial file or none.
    EXPECT_LT(QFileInfo(onServer(QStringLiteral("aborted"))).size(), content.size());

    RecordingDelegate encode;
    encode.transform = true;
    ASSERT_EQ(session.uploadFile(local, QStringLiteral("encoded"), &encode), TLFTPSession::Success);
    const QByteArray stored = sessionReadFile(onServer(QStringLiteral("encoded")));
    // Exactly one extra byte, however many chunks the upload took, since '#' goes only before the
    // first.
    ASSERT_EQ(stored.size(), content.size() + 1);
    EXPECT_EQ(stored[0], '#');
    // 'p' is 0x70, and 0x70 XOR 0x5A is 0x2A, the character '*'.
    EXPECT_EQ(stored[1], char('p' ^ 0x5A));

    RecordingDelegate decode;
    decode.transform = true;
    const QString back = tempPath(QStringLiteral("back"));
    ASSERT_EQ(session.downloadFile(QStringLiteral("encoded"), back, true, &decode), TLFTPSession::Success);
    const QByteArray restored = sessionReadFile(back);
    // Two bytes longer than the content: the stored '#' comes back as 0x23 XOR 0x5A = 0x79, 'y',
    // behind a new '#'. From the third byte on, the second XOR cancels the first.
    ASSERT_EQ(restored.size(), stored.size() + 1);
    // The delegate's own '#', the stored '#' XOR-ed, then the content as it was.
    EXPECT_TRUE(restored.mid(2) == content);
}

// The 600 names alone take about 14 KB of UTF-8, so the listing can arrive in several pieces. A
// character cut between two pieces must be joined before decoding, or its name would come out
// damaged.
TEST_F(TLFTPSessionTest, AListingOfManyMultiByteNamesIsDecodedWhole)
{
    QStringList names;
    for (int i = 0; i < 600; ++i)
        names.append(QStringLiteral("größe-ファイル-%1").arg(i));
    for (const QString &name : names)
        putOnServer(QStringLiteral("many/") + name, "x");
    connect();
    names.sort();
    EXPECT_EQ(listedNames(QStringLiteral("many")), names);
}

// A name starting with U+FEFF is listed with it, beside the same name without it and one with
// the mark elsewhere or alone.
TEST_F(TLFTPSessionTest, AListedNameKeepsItsInitialByteOrderMark)
{
    // In UTF-8 the mark is the bytes EF BB BF, which a decoder may drop at the start of its input.
    // The second name would then equal the first, and the name made of the mark alone would be
    // empty.
    const QString mark(QChar(0xFEFF));
    QStringList names{QStringLiteral("abc"), mark + QStringLiteral("abc"), QStringLiteral("a") + mark + QStringLiteral("bc"), mark};
    for (const QString &name : names)
        putOnServer(QStringLiteral("marked/") + name, name.toUtf8());
    connect();
    names.sort();
    EXPECT_EQ(listedNames(QStringLiteral("marked")), names);
}

// The loss is reported in two steps: the call that meets it answers ConnectionLost and posts
// nothing, and the next call answers NotConnected and posts the notice.
TEST_F(TLFTPSessionTest, AKilledServerGivesConnectionLostThenNotConnectedWithOneNotice)
{
    connect();
    DisconnectCounter notices(&session);
    server->kill();
    EXPECT_EQ(session.uploadFromData("x", QStringLiteral("x"), nullptr), TLFTPSession::ConnectionLost);
    EXPECT_FALSE(session.isConnected());
    EXPECT_EQ(notices.count, 0);
    EXPECT_EQ(session.checkExistenceOfPath(QStringLiteral("x")), TLFTPSession::NotConnected);
    EXPECT_EQ(notices.count, 1);

    // Back again: a new login works.
    ASSERT_TRUE(server->start());
    connect();
    EXPECT_EQ(session.uploadFromData("y", QStringLiteral("y"), nullptr), TLFTPSession::Success);
    // A deliberate disconnect posts a notice at this level too, which raises the count from 1 to
    // 2.
    session.disconnect();
    EXPECT_EQ(notices.count, 2);
    EXPECT_FALSE(session.isConnected());
}

TEST_F(TLFTPSessionTest, AServerThatStopsAnsweringTimesOut)
{
    // Set before the login, with small values so that the wait for the frozen server ends soon.
    session.setTimeouts({2, 2, 100, 2});
    connect();
    server->freeze();
    // A frozen server has not gone away, so the answer is TimedOut and not the ConnectionLost of a
    // killed one.
    EXPECT_EQ(session.uploadFromData("x", QStringLiteral("x"), nullptr), TLFTPSession::TimedOut);
    // Lets the server run again before the fixture takes it down.
    server->thaw();
}

// Feeds single listing lines in several server formats to ftpparse. Lines that are no entry, or
// are cut short, must be turned down and not half read.
TEST(TLFTPListParserTest, LinesOfEachServerStyle)
{
    struct Case {
        const char *line;
        int understood;
        const char *name;
        bool folder;
        long long size;
    };
    // A link loses its " -> target" and counts as a possible folder. The version ";1" and the
    // folder suffix ".DIR" are cut from names such as "CORE.DIR;1", and a format that gives no
    // byte size yields 0. "Foo" is no month, so that whole line is refused.
    const Case cases[] = {
        {"total 14", 0, "", false, 0},
        {"drwxr-xr-x 2 u g 512 Apr 8 1994 etc", 1, "etc", true, 512},
        {"-rw-r--r--   1 owner group       1234 Dec 17 13:05 name with  spaces", 1, "name with  spaces", false, 1234},
        {"lrwxrwxrwx 1 root other 7 Jan 25 00:17 bin -> usr/bin", 1, "bin", true, 7},
        {"04-27-00  09:09PM       <DIR>          pub", 1, "pub", true, 0},
        {"04-14-00  03:47PM                  589 readme.htm", 1, "readme.htm", false, 589},
        {"CORE.DIR;1 1 8-SEP-1996 16:09 [OPER] (RWE,RWE,RE,RE)", 1, "CORE", true, 0},
        {"00README.TXT;1 2 30-DEC-1996 17:44 [SYSTEM] (RWED,RWED,RE,RE)", 1, "00README.TXT", false, 0},
        {"+i8388621.48594,m825718503,r,s280,\tdjb.html", 1, "djb.html", false, 280},
        {"+i8388621.50690,m824255907,/,\t514", 1, "514", true, 0},
        {"-rw-r--r-- 1 u g 12 Foo 17 13:05 x", 0, "", false, 0},
        {"drwxr-xr-x 2 u g", 0, "", false, 0},
        {"garbage", 0, "", false, 0},
    };
    for (const Case &c : cases) {
        struct ftpparse record;
        const int result = ftpparse(&record, c.line, int(std::strlen(c.line)));
        EXPECT_EQ(result, c.understood) << c.line;
        // The record's fields are compared only for a line that was understood.
        if (result != 1)
            continue;
        // The name comes as a pointer and a length without a terminator of its own: for the link,
        // "bin" is followed by the rest of the line.
        EXPECT_EQ(std::string(record.name, size_t(record.namelen)), c.name) << c.line;
        EXPECT_EQ(record.flagtrycwd != 0, c.folder) << c.line;
        EXPECT_EQ(record.size, c.size) << c.line;
    }
    // Months count from 0 and case is ignored, so "DeC" is 11; an unknown name gives -1.
    EXPECT_EQ(getmonth("DeC", 3), 11);
    EXPECT_EQ(getmonth("Dex", 3), -1);
    EXPECT_EQ(totai(1970, 0, 1), 0);
    // From 1970 to 2001 there are 31 years of 365 days plus 8 leap days: 11323 days of 86400
    // seconds, or 978307200.
    EXPECT_EQ(totai(2001, 0, 1), 978307200);
}

// "a\n\nb\n" would split into "a", "", "b" and ""; only the two pieces with text remain. Text
// without the separator comes back whole, and an empty string gives an empty list.
TEST(TLSplittingFunctionsTest, EmptyPiecesAreLeftOut)
{
    using TLSplittingFunctions::splitString;
    EXPECT_EQ(splitString(QStringLiteral("a\n\nb\n"), QStringLiteral("\n")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(splitString(QStringLiteral("abc"), QStringLiteral("\n")), QStringList{QStringLiteral("abc")});
    EXPECT_TRUE(splitString(QString(), QStringLiteral("\n")).isEmpty());
}

} // namespace
