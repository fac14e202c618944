/*
 * Checks how Paths turns a Root, or a macOS-style path, into a Linux directory, with and without a
 * prefix in front. The results depend on two pieces of process-wide state: environment variables,
 * which ScopedEnv sets and puts back, and the prefix given to setRootPrefix, which outlives a
 * test. The tests therefore fix the environment first and then ask for paths.
 * UserRootsFollowXdgAndHome sets no prefix itself, so it relies on the other tests leaving none
 * behind.
 */
#include "platform/core/Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

using platform::Paths;
using Root = platform::Paths::Root;

namespace {

// Sets an environment variable for the test's duration.
class ScopedEnv {
public:
    // A null value removes the variable for the scope. The name pointer is kept, not copied, so it
    // must outlive the object, as a literal does.
    ScopedEnv(const char *name, const char *value) : _name(name)
    {
        // The old value is copied before the change below, because a later setenv may invalidate
        // the pointer that getenv returned. The comma keeps both assignments under the if.
        if (const char *old = std::getenv(name))
            _old = old, _had = true;
        // The 1 tells setenv to overwrite; with 0 a variable that already exists would keep its
        // old value.
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // _had separates a variable that was unset from one that was set but empty: the first is
    // removed again, the second gets its empty value back.
    ~ScopedEnv() { _had ? ::setenv(_name, _old.c_str(), 1) : ::unsetenv(_name); }

private:
    const char *_name;
    std::string _old;
    bool _had = false;
};

TEST(PathsTest, SystemRootsWithoutPrefix)
{
    ScopedEnv noPrefix(Paths::kRootPrefixVariable, nullptr);
    // An empty prefix hands the choice back to the environment variable, which was removed just
    // above, so the plain system paths are expected.
    Paths::setRootPrefix(QString());
    EXPECT_EQ(Paths::root(Root::Programs), QStringLiteral("/opt/hvkestrove"));
    EXPECT_EQ(Paths::root(Root::State), QStringLiteral("/var/opt/hvkestrove"));
    EXPECT_EQ(Paths::root(Root::Settings), QStringLiteral("/etc/opt/hvkestrove"));
    EXPECT_EQ(Paths::root(Root::Runtime), QStringLiteral("/run/hvkestrove"));
    EXPECT_EQ(Paths::root(Root::Temp), QStringLiteral("/var/tmp"));
    EXPECT_EQ(Paths::at(Root::State, QStringLiteral("HVKestrove/Backup")), QStringLiteral("/var/opt/hvkestrove/HVKestrove/Backup"));
    // An empty relative part gives the root itself, with no slash added at the end.
    EXPECT_EQ(Paths::at(Root::State, QString()), QStringLiteral("/var/opt/hvkestrove"));
    EXPECT_EQ(Paths::root(Root::Units), QStringLiteral("/etc/systemd/system"));
    EXPECT_EQ(Paths::root(Root::UdevRules), QStringLiteral("/etc/udev/rules.d"));
    EXPECT_EQ(Paths::root(Root::BusPolicy), QStringLiteral("/usr/share/dbus-1/system.d"));
    EXPECT_EQ(Paths::root(Root::PolkitActions), QStringLiteral("/usr/share/polkit-1/actions"));
    EXPECT_EQ(Paths::root(Root::DesktopEntries), QStringLiteral("/usr/share/applications"));
    EXPECT_EQ(Paths::root(Root::Autostart), QStringLiteral("/etc/xdg/autostart"));
}

TEST(PathsTest, UserRootsFollowXdgAndHome)
{
    ScopedEnv noPrefix(Paths::kRootPrefixVariable, nullptr);
    ScopedEnv home("HOME", "/home/alice");
    // The slash at the end must be gone from the result, so that joined paths do not get two.
    ScopedEnv config("XDG_CONFIG_HOME", "/srv/cfg/");
    // A value that is not absolute counts as unset, so UserData falls back to .local/share under
    // HOME.
    ScopedEnv data("XDG_DATA_HOME", "relative/is/ignored");
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(Paths::root(Root::Home), QStringLiteral("/home/alice"));
    EXPECT_EQ(Paths::root(Root::UserConfig), QStringLiteral("/srv/cfg"));
    EXPECT_EQ(Paths::root(Root::UserData), QStringLiteral("/home/alice/.local/share"));
    EXPECT_EQ(Paths::root(Root::UserState), QStringLiteral("/home/alice/.local/state"));
    EXPECT_EQ(Paths::root(Root::UserCache), QStringLiteral("/home/alice/.cache"));
}

TEST(PathsTest, PrefixFromEnvironmentAndTestApiMovesEveryRoot)
{
    ScopedEnv envPrefix(Paths::kRootPrefixVariable, "/tmp/envroot/");
    ScopedEnv config("XDG_CONFIG_HOME", "/srv/cfg");
    Paths::setRootPrefix(QString());
    EXPECT_EQ(Paths::rootPrefix(), QStringLiteral("/tmp/envroot"));
    EXPECT_EQ(Paths::root(Root::State), QStringLiteral("/tmp/envroot/var/opt/hvkestrove"));
    // Under a prefix the home is <prefix>/home, so neither HOME nor the XDG variable set above can
    // lead out of the prefix.
    EXPECT_EQ(Paths::root(Root::UserConfig), QStringLiteral("/tmp/envroot/home/.config")); // XDG ignored

    Paths::setRootPrefix(QStringLiteral("/tmp/api"));
    EXPECT_EQ(Paths::rootPrefix(), QStringLiteral("/tmp/api")); // the test API wins over the environment
    // The roots are listed by hand, so a new Root is checked here once it is added to this list.
    for (Root r : {Root::Programs, Root::State, Root::Settings, Root::Runtime, Root::Temp, Root::Home,
                   Root::UserConfig, Root::UserData, Root::UserState, Root::UserCache, Root::Units, Root::UdevRules,
                   Root::BusPolicy, Root::PolkitActions, Root::DesktopEntries, Root::Autostart}) {
        // The slash after the prefix matters: a path glued on without one, such as /tmp/apivar,
        // would fail.
        EXPECT_TRUE(Paths::root(r).startsWith(QStringLiteral("/tmp/api/"))) << qPrintable(Paths::root(r));
    }
    // Clearing the prefix uncovers the environment's one again, and also keeps /tmp/api from
    // reaching the tests that run later.
    Paths::setRootPrefix(QString());
    EXPECT_EQ(Paths::rootPrefix(), QStringLiteral("/tmp/envroot"));
}

TEST(PathsTest, SystemPathsTranslateThroughTheTable)
{
    ScopedEnv noPrefix(Paths::kRootPrefixVariable, nullptr);
    ScopedEnv home("HOME", "/home/alice");
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    Paths::setRootPrefix(QString());
    // Input and expected output. The same folder maps differently with and without the tilde:
    // /Library/Logs keeps a Logs level under the state root, while ~/Library/Logs becomes the
    // user's state directory itself.
    const std::pair<const char *, const char *> cases[] = {
        {"/Library/Application Support/HVKestrove/Backup/DB", "/var/opt/hvkestrove/HVKestrove/Backup/DB"},
        {"/Library/Application Support", "/var/opt/hvkestrove"},
        {"/Library/Application SupportX", "/Library/Application SupportX"}, // not a component boundary
        {"~/Library/Application Support/Tolvane", "/home/alice/.local/share/Tolvane"},
        {"~/Library/Logs/CrashReporter/x.log", "/home/alice/.local/state/CrashReporter/x.log"},
        {"/Library/Logs/CrashReporter/Tolvaned.crash.log", "/var/opt/hvkestrove/Logs/CrashReporter/Tolvaned.crash.log"},
        {"~/Library/Preferences/a.plist", "/home/alice/.config/a.plist"},
        {"/Library/Preferences/a.plist", "/etc/opt/hvkestrove/a.plist"},
        {"/Library/Frameworks/TolvaneKit.framework", "/opt/hvkestrove/Frameworks/TolvaneKit.framework"},
        {"/Applications/HV Kestrove.app", "/opt/hvkestrove/HV Kestrove.app"},
        {"/var/tmp/com.HV.HVDMService/", "/var/tmp/com.HV.HVDMService/"},
        {"~/Documents", "/home/alice/Documents"},
        {"~", "/home/alice"},
        {"/Users/alice/Pictures", "/Users/alice/Pictures"}, // not a fixed location: unchanged
        {"relative/path", "relative/path"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(Paths::fromSystemPath(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

} // namespace
