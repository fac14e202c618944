// The daemon program making the folders of a plan on a destination that keeps owners: each folder
// holding a source folder's files gets that folder's owner, group and permission bits, so that a
// file a private folder protects at the source is as protected on the destination; the folders
// above the source folders belong to the plan's owner with mode 0700. A folder found with the
// wrong owner and mode (as an older build made them) is mended when an upload next goes through it.

#include "daemon/tests/DaemonTreeTest.h"

#include <QFile>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::BackupTree;

// The plan's owner, and the owner of the private folders: neighbours on one computer.
constexpr uid_t kPlanOwner = 4343;
constexpr uid_t kOtherUser = 4242;

struct FolderCase {
    const char *relative; // below the source folder; "" is the source folder itself
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// Parents before children.
const FolderCase kFolders[] = {
    {"", 0, 0, 0755},
    {"open", 0, 0, 0755},
    {"private", kOtherUser, kOtherUser, 0700},
    {"private/inner", kOtherUser, kPlanOwner, 0750},
    {"shared", kOtherUser, kOtherUser, 01777},
};

struct Status {
    bool found = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool operator==(const Status &) const = default;
};

Status statusOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return {true, st.st_uid, st.st_gid, mode_t(st.st_mode & 07777)};
}

std::string describe(const Status &status)
{
    if (!status.found)
        return "no folder";
    return QStringLiteral("%1:%2 %3").arg(status.uid).arg(status.gid).arg(status.mode, 4, 8, QChar(u'0')).toStdString();
}

// What `cat path` run as uid:gid kPlanOwner without other groups writes on its error output, and whether it succeeded.
std::pair<bool, QString> readAsPlanOwner(const QString &path)
{
    QProcess cat;
    cat.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid=%1").arg(kPlanOwner), QStringLiteral("--regid=%1").arg(kPlanOwner),
                                          QStringLiteral("--clear-groups"), QStringLiteral("cat"), path});
    if (!cat.waitForFinished(30000))
        return {false, QStringLiteral("setpriv did not end")};
    return {cat.exitStatus() == QProcess::NormalExit && cat.exitCode() == 0, QString::fromLocal8Bit(cat.readAllStandardError())};
}

class HVKestroveDFolderOwnersTest : public DaemonTreeTest {};

TEST_F(HVKestroveDFolderOwnersTest, DestinationFoldersKeepTheSourceFoldersOwnersAndModesAndThoseAboveArePrivate)
{
    const QString name = QStringLiteral("owners");
    const QString source = sourceOf(name);
    for (const FolderCase &folder : kFolders) {
        const QString path = source + u'/' + QLatin1String(folder.relative);
        ASSERT_TRUE(QDir().mkpath(path));
        writeFile(QStringLiteral("sources/%1/%2/file.txt").arg(name, QLatin1String(folder.relative)), "what the folder protects\n");
        ASSERT_EQ(::chown(QFile::encodeName(path + QStringLiteral("/file.txt")).constData(), folder.uid, folder.gid), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path + QStringLiteral("/file.txt")).constData(), 0644), 0);
    }
    for (const FolderCase &folder : kFolders) {
        const QByteArray path = QFile::encodeName(source + u'/' + QLatin1String(folder.relative));
        ASSERT_EQ(::chown(path.constData(), folder.uid, folder.gid), 0);
        ASSERT_EQ(::chmod(path.constData(), folder.mode), 0);
    }

    TLBackupPlanInfo info = treePlan(name);
    QVariantMap device = info.deviceInfo();
    device.insert(QString(TLDeviceCreatorUID), uint(kPlanOwner));
    device.insert(QString(TLDeviceCreatorGID), uint(kPlanOwner));
    info.setDeviceInfo(device);
    // The plan owner reaches the plan's folder: what stops a read below it is the destination's own folders.
    for (const QString &reachable : {tempPath(QString()), tempPath(QStringLiteral("destinations")), tempPath(QStringLiteral("destinations/") + name)})
        ASSERT_EQ(::chmod(QFile::encodeName(reachable).constData(), 0755), 0);
    addPlanAsRoot(info);
    if (HasFatalFailure())
        return;
    BackupTree::Options options;
    testsupport::ComparisonResult compared = waitUntilBackedUp(info, options);
    ASSERT_TRUE(compared.matches()) << compared.differences.join(u'\n').toStdString() << "\n" << daemon->logText().toStdString();

    const QString planFolder = planFolderOf(info);
    for (const FolderCase &folder : kFolders) {
        const QString path = source + u'/' + QLatin1String(folder.relative);
        EXPECT_EQ(describe(statusOf(planFolder + path)), describe(statusOf(path))) << path.toStdString();
    }
    // The folders between the plan folder and the source folder.
    QString above = source;
    while ((above = QFileInfo(above).path()) != u"/")
        EXPECT_EQ(describe(statusOf(planFolder + above)), describe(Status{true, kPlanOwner, kPlanOwner, 0700})) << above.toStdString();

    // The plan's owner reads a file of an open folder, never one a private folder of another account protects.
    const auto open = readAsPlanOwner(planFolder + source + QStringLiteral("/open/file.txt"));
    EXPECT_TRUE(open.first) << open.second.toStdString();
    const auto protectedFile = readAsPlanOwner(planFolder + source + QStringLiteral("/private/file.txt"));
    EXPECT_FALSE(protectedFile.first);
    EXPECT_TRUE(protectedFile.second.contains(QStringLiteral("Permission denied"))) << protectedFile.second.toStdString();

    // A folder as an older build left it (root's, 0755) is mended by the next upload into it.
    const QString privateCopy = planFolder + source + QStringLiteral("/private");
    ASSERT_EQ(::chown(QFile::encodeName(privateCopy).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(privateCopy).constData(), 0755), 0);
    writeFile(QStringLiteral("sources/%1/private/later.txt").arg(name), "written after the first backup\n");
    compared = waitUntilBackedUp(info, options);
    ASSERT_TRUE(compared.matches()) << compared.differences.join(u'\n').toStdString();
    EXPECT_EQ(describe(statusOf(privateCopy)), describe(Status{true, kOtherUser, kOtherUser, 0700}));
}

} // namespace
