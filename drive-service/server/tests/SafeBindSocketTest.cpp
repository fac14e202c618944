#include "drive-service/server/SafeBindSocket.h"

#include "drive-service/server/tests/ServerTestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace hvdm;

namespace {

int bindAt(const QString &path, uid_t trusted = ::geteuid(), QString *why = nullptr)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int error = SafeBindSocket(fd, path, trusted, why);
    ::close(fd);
    return error;
}

mode_t modeOf(const QString &path)
{
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

} // namespace

TEST(SafeBindSocketTest, BindsOnlyInAFolderNobodyElseControls)
{
    test::SharedSocketFolder folder;
    const QString shared = folder.root() + QStringLiteral("/tmp");
    const QByteArray sharedPath = QFile::encodeName(shared);

    // Bound: socket 0666 in a 0755 folder.
    ASSERT_EQ(bindAt(folder.socketPath()), 0);
    EXPECT_EQ(modeOf(folder.socketPath()), 0666u);
    EXPECT_EQ(modeOf(shared + QStringLiteral("/com.HV.HVDMService")), 0755u);
    EXPECT_EQ(bindAt(folder.socketPath()), 0) << "an old socket file is replaced";

    // Path length: 103 bytes bind, 104 do not.
    const QString prefix = shared + QStringLiteral("/s/");
    ASSERT_LT(prefix.size(), 100);
    EXPECT_EQ(bindAt(prefix + QString(103 - prefix.size(), QLatin1Char('a'))), 0);
    EXPECT_EQ(bindAt(prefix + QString(104 - prefix.size(), QLatin1Char('a'))), EINVAL);

    // A folder of another mode, another owner or a link in its place; the refusal says which.
    struct Case {
        const char *name;
        std::function<void(const QByteArray &)> prepare;
        const char *said;
    };
    const Case cases[] = {
        {"mode 0700", [](const QByteArray &f) { ::mkdir(f.constData(), 0700); }, "has mode 700, not 755"},
        {"another owner", [](const QByteArray &f) { ::mkdir(f.constData(), 0755); ::chown(f.constData(), 65534, 65534); },
         "belongs to uid 65534, not to the service"},
        {"a link to a folder", [&](const QByteArray &f) { ::symlink(QFile::encodeName(folder.root()).constData(), f.constData()); },
         "is a symbolic link, not a folder"},
        {"a file", [](const QByteArray &f) { QFile(QFile::decodeName(f)).open(QIODevice::WriteOnly); }, "is not a folder"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QByteArray socketFolder = sharedPath + "/case" + QByteArray::number(n++);
        c.prepare(socketFolder);
        QString why;
        EXPECT_EQ(bindAt(QFile::decodeName(socketFolder) + QStringLiteral("/Socket"), ::geteuid(), &why), EINVAL) << c.name;
        EXPECT_TRUE(why.startsWith(QFile::decodeName(socketFolder)) && why.contains(QLatin1String(c.said)))
            << c.name << ": " << why.toStdString();
    }

    // The parent without its sticky bit, or owned by someone else.
    QString why;
    ::chmod(sharedPath.constData(), 0777);
    EXPECT_EQ(bindAt(shared + QStringLiteral("/other/Socket"), ::geteuid(), &why), EINVAL);
    EXPECT_EQ(why, shared + QStringLiteral(" lacks the sticky bit (mode 777)"));
    ::chmod(sharedPath.constData(), 01777);
    ::chown(sharedPath.constData(), 65534, 65534);
    EXPECT_EQ(bindAt(shared + QStringLiteral("/other/Socket"), ::geteuid(), &why), EINVAL);
    EXPECT_EQ(why, shared + QStringLiteral(" belongs to uid 65534, neither root nor the service's user"));
    EXPECT_EQ(bindAt(shared + QStringLiteral("/other/Socket"), 65534), 0) << "the service's own user may own it";
    EXPECT_EQ(bindAt(QStringLiteral("Socket")), EINVAL) << "no folder";
    EXPECT_EQ(bindAt(folder.root() + QStringLiteral("/missing/x/Socket")), ENOENT);
}
