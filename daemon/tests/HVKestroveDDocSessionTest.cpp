// The gdbus session of docs/daemon-bus.md ("Example: a folder backed up to a folder, and a file
// restored"), run as the doc writes it against the daemon on a private bus: each "$ " command in
// turn through bash, with the example's folder (/tmp/example) moved into the test's folder and
// the example's mount point ("/") replaced by the one that holds it. What each command printed
// must be what the doc shows, so a key the doc names wrongly, or an answer that changed, fails
// here.

#include "daemon/tests/DaemonPlansTest.h"
#include "engine/model/files/NSCatFileManager.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/Paths.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#ifndef KESTROVE_DOCS_FOLDER
#error "KESTROVE_DOCS_FOLDER must name the docs folder, relative to the source tree"
#endif

namespace {

struct DocSessionStep {
    QString command; // what follows "$ ", continuation lines included
    QString printed; // the lines the doc shows after it
};

// The commands of the doc's example section, with what the doc shows each printed. A command
// goes on while its line ends with "\" or a quote is open.
QList<DocSessionStep> docSessionSteps(const QString &doc)
{
    const qsizetype start = doc.indexOf(QStringLiteral("## Example: a folder backed up to a folder"));
    if (start < 0)
        return {};
    const qsizetype end = doc.indexOf(QStringLiteral("\n## "), start + 1);
    const QStringList lines = doc.mid(start, end < 0 ? -1 : end - start).split(u'\n');
    QList<DocSessionStep> steps;
    bool inBlock = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.startsWith(QStringLiteral("```"))) {
            inBlock = !inBlock;
            continue;
        }
        if (!inBlock)
            continue;
        if (line.startsWith(QStringLiteral("$ "))) {
            DocSessionStep step{line.mid(2), QString()};
            while ((step.command.endsWith(u'\\') || step.command.count(u'\'') % 2 == 1) && i + 1 < lines.size())
                step.command += u'\n' + lines.at(++i);
            steps << step;
        } else if (!steps.isEmpty()) {
            steps.last().printed += (steps.last().printed.isEmpty() ? QString() : QStringLiteral("\n")) + line;
        }
    }
    return steps;
}

} // namespace

class HVKestroveDDocSessionTest : public DaemonPlansTest {
protected:
    // What the command printed (standard output and error), without the last line break.
    QString runDocCommand(const QString &command) const
    {
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus->address());
        shell.setProcessEnvironment(environment);
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
        if (!shell.waitForFinished(60000))
            return QStringLiteral("(did not finish)");
        QString printed = QString::fromUtf8(shell.readAll());
        if (printed.endsWith(u'\n'))
            printed.chop(1);
        return printed;
    }
};

TEST_F(HVKestroveDDocSessionTest, TheDocsGdbusSessionAddsAFolderPlanRestoresAFileAndIsRefusedWithoutAMountPath)
{
    if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty())
        GTEST_SKIP() << "gdbus is not installed";
    if (::geteuid() != 0)
        GTEST_SKIP() << "the doc's session runs as root";
    QFile file(testsupport::sourcePath(QStringLiteral(KESTROVE_DOCS_FOLDER "/daemon-bus.md")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<DocSessionStep> steps = docSessionSteps(QString::fromUtf8(file.readAll()));
    ASSERT_GE(steps.size(), 10) << "the doc's example section lost its commands";

    const QString example = tempPath(QStringLiteral("example"));
    const QString mountPoint = NSCatFileManager::mountPathForFolder(tempPath(QString()));
    const auto moved = [&](QString text) { return text.replace(QStringLiteral("/tmp/example"), example); };
    int gdbusCalls = 0;
    for (const DocSessionStep &step : steps) {
        if (step.command.startsWith(QStringLiteral("export DBUS_SYSTEM_BUS_ADDRESS=")))
            continue; // the test's bus instead
        QString command = moved(step.command);
        command.replace(QStringLiteral("\"mountPath\": <\"/\">"), QStringLiteral("\"mountPath\": <\"%1\">").arg(mountPoint));
        QString expected = moved(step.printed);
        if (command.startsWith(QStringLiteral("findmnt ")))
            expected = mountPoint;
        gdbusCalls += command.startsWith(QStringLiteral("gdbus call")) ? 1 : 0;
        SCOPED_TRACE(command.toStdString());

        // The plan's progress and the restored file arrive a while after the calls that asked for them.
        const bool waits = command.startsWith(QStringLiteral("cat ")) || command.startsWith(QStringLiteral("find ")) ||
                           command.contains(QStringLiteral("backupPlanPropertiesForId_"));
        if (command.contains(QStringLiteral("backupPlanPropertiesForId_"))) {
            // The doc shows one run's dates and free space: the states and the counts must match.
            const QStringList shown{QStringLiteral("'BackupState': <uint32 2>"), QStringLiteral("'PauseState': <uint32 0>"),
                                    QStringLiteral("'BackupPlanErrors': <uint32 0>"),
                                    QStringLiteral("'StoredFilesCount': <uint32 1>"), QStringLiteral("'Connected': <true>")};
            for (const QString &part : shown)
                ASSERT_TRUE(expected.contains(part)) << "the doc's answer does not show " << part.toStdString();
            QString printed;
            ASSERT_TRUE(testsupport::spinUntil(
                [&] {
                    printed = runDocCommand(command);
                    return std::all_of(shown.cbegin(), shown.cend(), [&](const QString &part) { return printed.contains(part); });
                },
                60000, 200))
                << printed.toStdString() << "\n" << daemon->logText().toStdString();
            continue;
        }
        QString printed = runDocCommand(command);
        if (waits)
            testsupport::spinUntil([&] { return (printed = runDocCommand(command)) == expected; }, 60000, 200);
        EXPECT_EQ(printed, expected) << daemon->logText().toStdString();
    }
    EXPECT_EQ(gdbusCalls, 4) << "the session adds a plan, asks its properties, restores a file and is refused once";
}
