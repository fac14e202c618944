/*
 * Gives the tool's tests a staging folder, helpers that write files and links and read modes, and
 * a runner that records commands instead of running them. A test arranges its items with put and
 * link, sends a request, then checks modes, contents or the recorded calls. staged rests on the
 * _staging path that SetUp fills, so a derived SetUp has to call this one first. A snapshot taken
 * before a request and one taken after it can be compared as plain maps.
 */
#pragma once

#include "helper-tool/CommandRunner.h"
#include "installer/manifest/InstallManifest.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// A test's installed layout under its root prefix, with a staging folder made as the controller
// makes it, and the tree's state as a comparable map (to prove a refusal changed nothing).
namespace brannock::testing {

class RecordingRunner final : public helpertool::CommandRunner {
public:
    helpertool::CommandOutcome run(const QStringList &arguments) override
    {
        // Nothing is run; a test makes commands fail by setting status, which then answers each
        // later call until it is changed.
        calls.append(arguments);
        return helpertool::CommandOutcome::exited(status);
    }
    QList<QStringList> calls;
    int status = 0;
};

class LayoutTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        const QString temp = platform::Paths::root(platform::Paths::Root::Temp);
        ASSERT_TRUE(QDir().mkpath(temp));
        // mkdtemp writes the real name over the template in this buffer, so it must be writable,
        // and is read back below. The new folder has mode 0700 and the test's own uid.
        QByteArray pattern = QFile::encodeName(temp + u'/' + installer::InstallManifest::stagingTemplate());
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        _staging = QFile::decodeName(pattern);
    }

    QString staged(const QString &relative) const { return _staging + u'/' + relative; }

    // Writes a file at an absolute path, making its folders.
    static void put(const QString &path, const QByteArray &contents, mode_t mode = 0644)
    {
        ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(u'/'))));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        file.write(contents);
        file.close();
        // Set explicitly because the mode a newly created file gets depends on the umask.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }

    static void link(const QString &target, const QString &path)
    {
        ASSERT_TRUE(QDir().mkpath(path.left(path.lastIndexOf(u'/'))));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0) << qPrintable(path);
    }

    // Gives 0 for a missing item, so a comparison with a non-zero mode fails for it too. A link is
    // not followed.
    static mode_t modeOf(const QString &path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // Every item below the test's folder: kind, mode, owner, size and contents (or link target).
    QMap<QString, QString> snapshot() const
    {
        QMap<QString, QString> items;
        // QDir::System also lists links whose target is missing, and the iterator does not descend
        // into linked folders.
        QDirIterator it(tempDir(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat st {};
            ::lstat(QFile::encodeName(path).constData(), &st);
            // The mode is octal and includes the file type: a plain 0644 file starts with 100644.
            QString value = QStringLiteral("%1 %2 %3 %4").arg(st.st_mode, 0, 8).arg(st.st_uid).arg(st.st_gid).arg(st.st_size);
            if (S_ISLNK(st.st_mode)) {
                value += u' ' + QFile::symLinkTarget(path);
            } else if (S_ISREG(st.st_mode)) {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    value += u' ' + QString::fromLatin1(file.readAll().toHex());
            }
            items.insert(path, value);
        }
        return items;
    }

    QString _staging;
};

} // namespace brannock::testing
