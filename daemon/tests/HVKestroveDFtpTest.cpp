// The daemon program backing up to an FTP server: a plan whose destination is the FTP device
// plug-in (plugins/engine/FileHostTarget) backs up a small tree to a local server, an edit
// becomes a new version there, and a server killed during an upload disconnects the plan, whose
// work completes with nothing lost once the server is back. A secure plan stores neither a file's
// data nor its resource fork in the clear.

#include "daemon/tests/DaemonTreeTest.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "platform/fs/CatalogInfo.h"
#include "platform/fs/ExtendedAttributes.h"
#include "testsupport/FtpTestServer.h"
#include "testsupport/XattrFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>

using testsupport::FtpTestServer;

namespace {

const QString kFtpDeviceClassId = QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");

QByteArray daemonFtpRead(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class HVKestroveDFtpTest : public DaemonTreeTest {
protected:
    void SetUp() override
    {
        if (!FtpTestServer::available())
            GTEST_SKIP() << "python3-pyftpdlib is not installed (./dev setup installs it)";
        DaemonTreeTest::SetUp();
        if (HasFatalFailure())
            return;
        // Slow enough that an upload of a few hundred KiB can be cut by killing the server.
        testsupport::FtpTestServerOptions options;
        options.throttleBytesPerSecond = 256 * 1024;
        server = std::make_unique<FtpTestServer>(tempPath(QStringLiteral("ftproot")), tempPath(QStringLiteral("ftpscratch")), options);
        ASSERT_TRUE(server->start());
    }

    TLBackupPlanInfo ftpPlan(const QString &name) const
    {
        TLBackupPlanInfo info = daemonplans::folderPlanInfo(QStringLiteral("Kestrove_%1_%2").arg(name, platform::randomDigits(6)), name,
                                                            0, 0, sourceOf(name), tempPath(QStringLiteral("unused")));
        info.setDeviceInfo({{QString(TLDeviceClassId), kFtpDeviceClassId},
                            {QString(TLDeviceInstanceId), platform::newGuid()},
                            {QString(TLDeviceDestinationHost), server->host()},
                            {QString(TLDeviceDestinationUserName), QString::fromLatin1(FtpTestServer::kUser)},
                            {QString(TLDeviceDestinationPassword), QString::fromLatin1(FtpTestServer::kPassword)},
                            {QString(TLDeviceDestinationDirectory), QStringLiteral("backups")},
                            {QString(TLDeviceDestinationDirectorySuffix), name},
                            {QString(TLDeviceKeepUpVersions), true},
                            {QString(TLDeviceNumberOfVersions), 2}});
        return info;
    }
    QString ftpPlanFolder(const TLBackupPlanInfo &info) const { return server->root() + QStringLiteral("/backups/") + info.name(); }

    // Whether every file below the plan's sources is on the server with its bytes and its side
    // file, and the plan is up to date; verifies are asked for while it is not.
    bool sourcesAreOnTheServer(const TLBackupPlanInfo &info, QString *missing) const
    {
        const testsupport::BackupTree tree(ftpPlanFolder(info));
        if (!tree.isValid()) {
            *missing = tree.error();
            return false;
        }
        QDirIterator it(sourceOf(info.name()), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString source = it.next();
            const QString stored = tree.destinationOf(source);
            if (daemonFtpRead(stored) != daemonFtpRead(source)) {
                *missing = stored;
                return false;
            }
            const QString side = QFileInfo(stored).absolutePath() + QStringLiteral("/._") + QFileInfo(stored).fileName();
            if (!QFile::exists(side)) {
                *missing = side;
                return false;
            }
        }
        return isUpToDate(info.id());
    }

    bool waitUntilOnTheServer(const TLBackupPlanInfo &info, int timeoutMs, QString *missing)
    {
        QElapsedTimer sinceVerify;
        sinceVerify.start();
        return testsupport::spinUntil(
            [&] {
                if (sourcesAreOnTheServer(info, missing))
                    return true;
                if (sinceVerify.elapsed() > 5000 && isUpToDate(info.id())) {
                    daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()});
                    sinceVerify.restart();
                }
                return false;
            },
            // A walk of the sources reading every file and its stored copy: four times a second.
            timeoutMs, 250);
    }

    std::unique_ptr<FtpTestServer> server;
};

} // namespace

TEST_F(HVKestroveDFtpTest, APlanBacksUpToTheServerKeepsVersionsAndGetsOverALostServer)
{
    const QString name = QStringLiteral("Ftp");
    writeFile(QStringLiteral("sources/Ftp/notes.txt"), "first words\n");
    writeFile(QStringLiteral("sources/Ftp/sub/b.txt"), "bee\n");
    writeFile(QStringLiteral("sources/Ftp/sub/deeper/c.bin"), QByteArray(100 * 1024, 'c'));
    const TLBackupPlanInfo info = ftpPlan(name);
    // The plan's first connection probes which names the server takes, one transfer after
    // another, before the addition is answered: a loaded machine takes its time.
    const QString refused =
        daemonplans::callForReply(*connection, QStringLiteral("addBackupPlan_"), {daemonplans::planForm(info)}, 240000);
    ASSERT_TRUE(refused.isEmpty()) << refused.toStdString() << "\n" << daemon->logText().toStdString();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return !log->of(QStringLiteral("addBackupPlanNotification:succeeded:"), info.id()).isEmpty(); }, 60000));

    QString missing;
    ASSERT_TRUE(waitUntilOnTheServer(info, 90000, &missing)) << missing.toStdString() << "\n" << daemon->logText().toStdString();
    // The password never reached the plan's settings file on the server.
    EXPECT_FALSE(daemonFtpRead(ftpPlanFolder(info) + QStringLiteral("/.TolvaneBackupPlanSettings.plist")).contains(FtpTestServer::kPassword));

    // An edit: the new content is the current copy, the old one a dated version beside it.
    const testsupport::BackupTree tree(ftpPlanFolder(info));
    const QString storedNotes = tree.destinationOf(sourceOf(name) + QStringLiteral("/notes.txt"));
    writeFile(QStringLiteral("sources/Ftp/notes.txt"), "second, longer words\n");
    ASSERT_TRUE(waitUntilOnTheServer(info, 90000, &missing)) << missing.toStdString() << "\n" << daemon->logText().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return testsupport::BackupTree::versionsOf(storedNotes).size() == 2; }, 30000));
    const QStringList older = QDir(QFileInfo(storedNotes).absolutePath()).entryList({QStringLiteral("notes@*")}, QDir::Files);
    ASSERT_EQ(older.size(), 1) << QDir(QFileInfo(storedNotes).absolutePath()).entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString();
    EXPECT_EQ(daemonFtpRead(QFileInfo(storedNotes).absolutePath() + u'/' + older.first()), QByteArray("first words\n"));

    // A file big enough to be cut: the server is killed once its upload has begun.
    server->clearCommands();
    QByteArray big(640 * 1024, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 13 + i / 4096);
    writeFile(QStringLiteral("sources/Ftp/big.bin"), big);
    daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()});
    const auto uploadBegan = [&] {
        for (const QString &command : server->commands()) {
            if (command.startsWith(QLatin1String("STOR ")) && !command.contains(QLatin1String("/._"))
                && !command.contains(QLatin1String(".hvk-")))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(testsupport::spinUntil(uploadBegan, 60000)) << server->commands().join(u'\n').toStdString();
    testsupport::spinUntil([] { return false; }, 500);
    server->kill();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(info.id());
            return properties && !properties->connected();
        },
        60000))
        << daemon->logText().toStdString();

    // The server back on its port: the plan reconnects and completes, nothing lost.
    ASSERT_TRUE(server->start());
    ASSERT_TRUE(waitUntilOnTheServer(info, 180000, &missing)) << missing.toStdString() << "\n" << daemon->logText().toStdString();
    EXPECT_EQ(daemonFtpRead(storedNotes), QByteArray("second, longer words\n"));
    EXPECT_EQ(testsupport::BackupTree::versionsOf(storedNotes).size(), 2);
}

TEST_F(HVKestroveDFtpTest, ASecurePlanStoresNeitherDataNorResourceForkInTheClear)
{
    const QString name = QStringLiteral("Vault");
    const QByteArray data("the data nobody reads on the server\n");
    const QByteArray fork = QByteArray("the fork nobody reads on the server ").repeated(40);
    const QString source = writeFile(QStringLiteral("sources/Vault/forked.txt"), data);
    if (!testsupport::XattrFolder::supportsUserAttributes(sourceOf(name)))
        GTEST_SKIP() << "the sources' file system keeps no user extended attributes";
    ASSERT_EQ(platform::fs::ExtendedAttributes::set(AT_FDCWD, QFile::encodeName(source).constData(),
                                                    platform::fs::kResourceForkAttribute, fork.constData(), size_t(fork.size()), 0),
              0);
    TLBackupPlanInfo info = ftpPlan(name);
    QVariantMap device = info.deviceInfo();
    device.insert(QString(TLDeviceIsSecure), true);
    info.setDeviceInfo(device);
    info.setPassword("a long plan password");
    const QString refused =
        daemonplans::callForReply(*connection, QStringLiteral("addBackupPlan_"), {daemonplans::planForm(info)}, 240000);
    ASSERT_TRUE(refused.isEmpty()) << refused.toStdString() << "\n" << daemon->logText().toStdString();

    // Both stored once the plan is up to date: the data enciphered, its side file beside it.
    const auto stored = [&](QString *data, QString *side) {
        const testsupport::BackupTree tree(ftpPlanFolder(info));
        if (!tree.isValid())
            return false;
        *data = tree.destinationOf(source);
        *side = QFileInfo(*data).absolutePath() + QStringLiteral("/._") + QFileInfo(*data).fileName();
        return QFile::exists(*data) && QFile::exists(*side) && isUpToDate(info.id());
    };
    QString storedData;
    QString storedSide;
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored(&storedData, &storedSide); }, 120000, 250))
        << daemon->logText().toStdString();
    EXPECT_EQ(daemonFtpRead(storedData).size(), data.size() + 16);
    EXPECT_FALSE(daemonFtpRead(storedData).contains("nobody reads"));
    const QByteArray side = daemonFtpRead(storedSide);
    EXPECT_EQ(side.left(4), QByteArray::fromHex("00051607"));
    EXPECT_GE(side.size(), fork.size());
    EXPECT_FALSE(side.contains("nobody reads")) << side.toHex().toStdString();
}
