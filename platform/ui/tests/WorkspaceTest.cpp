// Starting programs as the desktop does: the Exec line's rules, the desktop entry found by its
// identifier under a root prefix, and real programs started from a bundle and from an entry.

#include "platform/core/Paths.h"
#include "platform/ui/Workspace.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using platform::ui::Workspace;

// Each case pairs an Exec value with its expected vector, or nullopt where no command results. A
// lone %f or %i vanishes, but "--name=%c" leaves "--name=" because text stands before the code.
// The ";" comes out as an ordinary argument, since no shell reads the line.
TEST(WorkspaceExecTest, SplitsAsTheDesktopEntryRulesSay)
{
    struct Case {
        const char *exec;
        std::optional<QStringList> arguments;
    } cases[] = {
        {"/usr/bin/app %U", QStringList{QStringLiteral("/usr/bin/app")}},
        {"app --open %f --name=%c %i", QStringList{QStringLiteral("app"), QStringLiteral("--open"), QStringLiteral("--name=")}},
        {"app 100%%", QStringList{QStringLiteral("app"), QStringLiteral("100%")}},
        {"\"/opt/my app/run\" \"a \\\"quoted\\\" \\$word\"", QStringList{QStringLiteral("/opt/my app/run"), QStringLiteral("a \"quoted\" $word")}},
        {"  app   two\targs ", QStringList{QStringLiteral("app"), QStringLiteral("two"), QStringLiteral("args")}},
        {"app ; rm -rf x", QStringList{QStringLiteral("app"), QStringLiteral(";"), QStringLiteral("rm"), QStringLiteral("-rf"), QStringLiteral("x")}},
        {"\"unbalanced", std::nullopt},
        {"%U", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Workspace::splitExec(QString::fromUtf8(c.exec)), c.arguments) << c.exec;
}

// Sets a root prefix for each test, so that desktop entries are written and looked up under the
// temporary directory.
class WorkspaceTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        platform::Paths::setRootPrefix(tempDir());
    }
    void TearDown() override
    {
        // The prefix is static state that would outlast this fixture, so it is cleared for
        // whatever test runs next.
        platform::Paths::setRootPrefix(QString());
        TempDirTest::TearDown();
    }

    // Makes the parent folders first. A failed assertion leaves only this helper, and the calling
    // test goes on. The file is closed, and its content flushed, when it goes out of scope.
    void write(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // The programs run detached, with no handle to wait on, so the file they create is the sign
    // that they ran.
    static bool appears(const QString &path)
    {
        return testsupport::spinUntil([&] { return QFileInfo::exists(path); }, 20000, 20);
    }
};

TEST_F(WorkspaceTest, AnIdentifierStartsItsDesktopEntrysProgramWithoutAShell)
{
    const QString made = tempDir() + QStringLiteral("/made by entry");
    const QString entries = platform::Paths::root(platform::Paths::Root::DesktopEntries);
    // The action group comes first with an Exec of its own, so taking the first Exec in the file
    // would start /bin/false and create nothing. The blanks in the file name check that a quoted
    // argument stays in one piece.
    write(entries + QStringLiteral("/com.example.toucher.desktop"),
          "[Desktop Action other]\nExec=/bin/false\n[Desktop Entry]\nName=Toucher\nExec=/usr/bin/touch \"" + QFile::encodeName(made) +
              "\" %U\n");
    EXPECT_EQ(Workspace::desktopEntryPath(QStringLiteral("com.example.toucher")), entries + QStringLiteral("/com.example.toucher.desktop"));
    EXPECT_TRUE(Workspace::launchAppWithBundleIdentifier(QStringLiteral("com.example.toucher")));
    EXPECT_TRUE(appears(made));

    // The user's own entry comes first.
    // Its value's string escapes are undone before the split ("\\s" is a space, "\\\\" a backslash).
    const QString mine = tempDir() + QStringLiteral("/made-by-the-user\\s-entry");
    // The name's single backslash is written as four in the entry: undoing the string escapes
    // leaves two, and the quoting rule leaves one. If either step were skipped, a file of another
    // name would appear.
    write(platform::Paths::at(platform::Paths::Root::UserData, QStringLiteral("applications/com.example.toucher.desktop")),
          "[Desktop Entry]\nExec=/usr/bin/touch \"" + QFile::encodeName(mine).replace("\\", "\\\\\\\\") + "\"\n");
    // The earlier entry still exists under the same identifier, so this file can appear only if
    // the user's folder is searched first.
    EXPECT_TRUE(Workspace::launchAppWithBundleIdentifier(QStringLiteral("com.example.toucher")));
    EXPECT_TRUE(appears(mine));

    EXPECT_FALSE(Workspace::launchAppWithBundleIdentifier(QStringLiteral("com.example.none")));
    // From the user's applications folder this path would lead back to the entry just written, so
    // the empty answer comes from the identifier check and not from an absent file.
    EXPECT_TRUE(Workspace::desktopEntryPath(QStringLiteral("../applications/com.example.toucher")).isEmpty());
}

TEST_F(WorkspaceTest, ABundleStartsItsProgram)
{
    const QString bundle = tempDir() + QStringLiteral("/Toucher.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    // The bundle's program is a link named after the bundle, which also checks that
    // programOfApplication accepts links.
    ASSERT_EQ(::symlink("/usr/bin/touch", QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/Toucher")).constData()), 0);
    const QString made = tempDir() + QStringLiteral("/made by bundle");
    EXPECT_TRUE(Workspace::launchApplication(bundle, {made}));
    EXPECT_TRUE(appears(made));
    EXPECT_FALSE(Workspace::launchApplication(tempDir() + QStringLiteral("/Missing.app")));
    // An existing directory without the ".app" ending is neither a bundle nor a program file.
    EXPECT_TRUE(Workspace::programOfApplication(tempDir()).isEmpty());
}

} // namespace
