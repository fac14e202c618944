#include "testsupport/TempDirTest.h"

#include "platform/core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace testsupport {

void TempDirTest::SetUp()
{
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/kestrove-test-XXXXXX";
    char *made = ::mkdtemp(pattern.data());
    ASSERT_NE(made, nullptr) << "mkdtemp failed";
    _dir = QString::fromLocal8Bit(made);
    platform::Paths::setRootPrefix(_dir + QStringLiteral("/root"));
}

void TempDirTest::TearDown()
{
    platform::Paths::setRootPrefix(QString());
    if (!_dir.isEmpty()) {
        // Tests may leave read-only folders, names that are not valid UTF-8 and paths longer
        // than PATH_MAX behind: chmod and rm reach them all, QDir none of the last two.
        const QByteArray quoted = "'" + QFile::encodeName(_dir) + "'";
        const QByteArray command = "chmod -R u+rwX " + quoted + " 2>/dev/null; rm -rf " + quoted;
        std::system(command.constData());
    }
}

QString TempDirTest::tempPath(const QString &relative) const
{
    return _dir + u'/' + relative;
}

QString TempDirTest::writeFile(const QString &relative, const QByteArray &contents) const
{
    const QString path = tempPath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    EXPECT_EQ(f.write(contents), contents.size());
    return path;
}

} // namespace testsupport
