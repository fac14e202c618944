// The tree comparison the retrieve tests judge a retrieve by: each kind of difference is seen.
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/TreeComparison.h"
#include "testsupport/XattrFolder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Builds trees in the temporary folder that are alike in all the comparison reports, so a test can
// change one thing and look for that difference alone.
class TreeComparisonTest : public testsupport::TempDirTest {
protected:
    // A small tree at relative: a file with a user attribute, a folder, a link.
    QString makeTree(const QString &relative)
    {
        const QString root = tempPath(relative);
        writeFile(relative + QStringLiteral("/a.txt"), "alpha");
        writeFile(relative + QStringLiteral("/sub/b.txt"), "beta");
        ::lsetxattr(QFile::encodeName(root + QStringLiteral("/a.txt")).constData(), "user.colour", "teal", 4, 0);
        ::symlink("a.txt", QFile::encodeName(root + QStringLiteral("/link")).constData());
        // Two trees made a moment apart would differ in their files' times, so both files get one
        // fixed time, down to the nanosecond. The folder and the link keep the time they were
        // made, so the tests rely on those times not being reported.
        for (const char *file : {"/a.txt", "/sub/b.txt"}) {
            const struct timespec times[2] = {{1700000000, 123456789}, {1700000000, 123456789}};
            ::utimensat(AT_FDCWD, QFile::encodeName(root + QLatin1StringView(file)).constData(), times, AT_SYMLINK_NOFOLLOW);
        }
        return root;
    }
};

} // namespace

TEST_F(TreeComparisonTest, EachKindOfDifferenceIsNamedWithItsPath)
{
    // makeTree() does not look at the result of setting the attribute, so a file system without
    // user attributes is caught here and not as a puzzling failure in the attribute cases.
    ASSERT_TRUE(testsupport::XattrFolder::supportsUserAttributes(tempDir())) << "the test folder keeps no user attributes";
    const QString expected = makeTree(QStringLiteral("expected"));
    // Two untouched trees must compare as equal first; only then does a difference below come from
    // the change made.
    EXPECT_EQ(testsupport::compareTrees(expected, makeTree(QStringLiteral("same"))), QStringList());

    struct Case {
        const char *change;
        std::function<void(const QByteArray &root)> apply;
        // The whole text of the one line that the comparison must give for this change.
        QString difference;
    };
    // Changes the content but puts the old times back, so that the time is not reported as a
    // second difference.
    const auto rewrite = [](const QByteArray &file, const char *bytes) {
        struct stat before {};
        ::lstat(file.constData(), &before);
        QFile f(QFile::decodeName(file));
        // ReadWrite does not truncate: "BETA" replaces the four bytes of "beta" and keeps the
        // size, while "betas" makes the file five bytes long.
        f.open(QIODevice::ReadWrite);
        f.write(bytes);
        // Closing flushes the buffered bytes, which sets a new modification time, so it has to
        // come before the times are restored.
        f.close();
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ::utimensat(AT_FDCWD, file.constData(), times, AT_SYMLINK_NOFOLLOW);
    };
    const Case cases[] = {
        {"bytes", [&](const QByteArray &r) { rewrite(r + "/sub/b.txt", "BETA"); }, QStringLiteral("/sub/b.txt: other bytes")},
        {"size", [&](const QByteArray &r) { rewrite(r + "/sub/b.txt", "betas"); }, QStringLiteral("/sub/b.txt: 5 bytes, expected 4")},
        {"mode", [](const QByteArray &r) { ::chmod(QByteArray(r + "/a.txt").constData(), 0600); }, QStringLiteral("/a.txt: mode 600, expected 644")},
        {"time",
         [](const QByteArray &r) {
             // Only the last 789 nanoseconds are dropped, so a comparison by seconds or
             // microseconds would miss this change.
             const struct timespec times[2] = {{1700000000, 123456000}, {1700000000, 123456000}};
             ::utimensat(AT_FDCWD, QByteArray(r + "/a.txt").constData(), times, 0);
         },
         QStringLiteral("/a.txt: modified 1700000000.123456000, expected 1700000000.123456789")},
        {"attribute", [](const QByteArray &r) { ::lsetxattr(QByteArray(r + "/a.txt").constData(), "user.colour", "blue", 4, 0); },
         QStringLiteral("/a.txt: user attribute user.colour of another value")},
        {"attribute gone", [](const QByteArray &r) { ::lremovexattr(QByteArray(r + "/a.txt").constData(), "user.colour"); },
         QStringLiteral("/a.txt: user attribute user.colour missing")},
        {"link target",
         [](const QByteArray &r) {
             ::unlink(QByteArray(r + "/link").constData());
             ::symlink("sub/b.txt", QByteArray(r + "/link").constData());
         },
         QStringLiteral("/link: link to \"sub/b.txt\", expected \"a.txt\"")},
        {"link followed",
         [](const QByteArray &r) {
             ::unlink(QByteArray(r + "/link").constData());
             // QFile::copy() does not overwrite, hence the unlink before it. The copy has the
             // bytes the link led to, so only the kind of entry tells them apart.
             QFile::copy(QFile::decodeName(r + "/a.txt"), QFile::decodeName(r + "/link"));
         },
         QStringLiteral("/link: a file where a link was expected")},
        {"missing", [](const QByteArray &r) { ::unlink(QByteArray(r + "/sub/b.txt").constData()); }, QStringLiteral("/sub/b.txt: missing")},
        {"extra", [](const QByteArray &r) { QDir().mkpath(QFile::decodeName(r + "/sub/more")); }, QStringLiteral("/sub/more: not expected")},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        // A fresh tree for each case, "actual 1", "actual 2" and so on, keeps one change from
        // showing up in the next.
        const QString actual = makeTree(QStringLiteral("actual %1").arg(++n));
        c.apply(QFile::encodeName(actual));
        // The list must hold this one line and no other: removing /sub/b.txt, for example, also
        // alters the time of /sub, which must not be named.
        EXPECT_EQ(testsupport::compareTrees(expected, actual), QStringList{c.difference});
    }
    // Owners and folder modes are not compared unless asked.
    const QString other = makeTree(QStringLiteral("other"));
    ::chmod(QFile::encodeName(other + QStringLiteral("/sub")).constData(), 0700);
    EXPECT_EQ(testsupport::compareTrees(expected, other), QStringList());
    // The same pair of trees is compared again, so the option alone accounts for the line that now
    // appears.
    testsupport::TreeComparisonOptions folders;
    folders.folderModes = true;
    EXPECT_EQ(testsupport::compareTrees(expected, other, folders), QStringList{QStringLiteral("/sub: folder mode 700, expected 755")});
}
