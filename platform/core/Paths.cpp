/*
 * Works out each location anew on every call from the prefix, the environment and the user
 * database. The only state kept is the prefix override, guarded by a mutex, so a changed prefix
 * shows in the next answer. root() does the central mapping; at() and the named folders build on
 * it, and fromSystemPath() picks one of those folders by the start of the path.
 */
#include "platform/core/Paths.h"

#include <QDir>

#include <array>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

std::mutex g_prefixMutex;
QString g_prefixOverride;       // guarded by g_prefixMutex
bool g_prefixOverridden = false; // guarded by g_prefixMutex

// A variable that is unset and one set to nothing both give an empty string, so callers treat them
// alike.
QString environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? QString::fromLocal8Bit(value) : QString();
}

QString realHome()
{
    // HOME wins over the user database, and "/" is the last resort. cleanPath() drops a trailing
    // slash, so "/home/a/" joins with "/.config" without a double one.
    QString home = environment("HOME");
    if (home.isEmpty()) {
        if (const passwd *pw = ::getpwuid(::getuid()))
            home = QString::fromLocal8Bit(pw->pw_dir);
    }
    return home.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(home);
}

// An XDG variable counts only when it holds an absolute path.
QString xdg(const char *variable, const QString &fallbackUnderHome)
{
    // A relative value is ignored: XDG_CONFIG_HOME=conf still gives .config under the home folder.
    const QString value = environment(variable);
    if (value.startsWith(u'/'))
        return QDir::cleanPath(value);
    return realHome() + u'/' + fallbackUnderHome;
}

} // namespace

QString Paths::rootPrefix()
{
    {
        std::lock_guard lock(g_prefixMutex);
        if (g_prefixOverridden)
            return g_prefixOverride;
    }
    const QString env = environment(kRootPrefixVariable);
    return env.isEmpty() ? QString() : QDir::cleanPath(env);
}

void Paths::setRootPrefix(const QString &prefix)
{
    std::lock_guard lock(g_prefixMutex);
    g_prefixOverridden = !prefix.isEmpty();
    g_prefixOverride = prefix.isEmpty() ? QString() : QDir::cleanPath(prefix);
}

QString Paths::root(Root r)
{
    // Read once, so one answer can't mix two prefixes when another thread changes the override
    // meanwhile.
    const QString prefix = rootPrefix();
    if (!prefix.isEmpty()) {
        const QString home = prefix + QStringLiteral("/home");
        // Handles just the user roots; the others leave through default and get the prefix below.
        // With prefix "/t", UserConfig is "/t/home/.config" and Settings is
        // "/t/etc/opt/hvkestrove".
        switch (r) {
        case Root::Home: return home;
        case Root::UserConfig: return home + QStringLiteral("/.config");
        case Root::UserData: return home + QStringLiteral("/.local/share");
        case Root::UserState: return home + QStringLiteral("/.local/state");
        case Root::UserCache: return home + QStringLiteral("/.cache");
        default: break;
        }
    }
    switch (r) {
    case Root::Programs: return prefix + QStringLiteral("/opt/hvkestrove");
    case Root::State: return prefix + QStringLiteral("/var/opt/hvkestrove");
    case Root::Settings: return prefix + QStringLiteral("/etc/opt/hvkestrove");
    case Root::Runtime: return prefix + QStringLiteral("/run/hvkestrove");
    case Root::Temp: return prefix + QStringLiteral("/var/tmp");
    case Root::Units: return prefix + QStringLiteral("/etc/systemd/system");
    case Root::UdevRules: return prefix + QStringLiteral("/etc/udev/rules.d");
    case Root::BusPolicy: return prefix + QStringLiteral("/usr/share/dbus-1/system.d");
    case Root::PolkitActions: return prefix + QStringLiteral("/usr/share/polkit-1/actions");
    case Root::DesktopEntries: return prefix + QStringLiteral("/usr/share/applications");
    case Root::Autostart: return prefix + QStringLiteral("/etc/xdg/autostart");
    // The user cases here are reached only with an empty prefix, so the real home and the XDG
    // variables never count under one.
    case Root::Home: return realHome();
    case Root::UserConfig: return xdg("XDG_CONFIG_HOME", QStringLiteral(".config"));
    case Root::UserData: return xdg("XDG_DATA_HOME", QStringLiteral(".local/share"));
    case Root::UserState: return xdg("XDG_STATE_HOME", QStringLiteral(".local/state"));
    case Root::UserCache: return xdg("XDG_CACHE_HOME", QStringLiteral(".cache"));
    }
    return prefix;
}

QString Paths::at(Root r, const QString &relative)
{
    const QString base = root(r);
    if (relative.isEmpty())
        return base;
    return base + u'/' + relative;
}

QString Paths::fromSystemPath(const QString &systemPath)
{
    // Holds a function rather than its result: the table is built once, while the folder must
    // follow the prefix in force at each call.
    struct Mapping {
        const char16_t *from;
        QString (*to)();
    };
    // Longest prefixes first.
    static const std::array<Mapping, 9> table{{
        {u"~/Library/Application Support", &Paths::userApplicationSupport},
        {u"~/Library/Preferences", &Paths::userPreferences},
        {u"~/Library/Logs", &Paths::userLogs},
        {u"/Library/Application Support", &Paths::systemApplicationSupport},
        {u"/Library/Preferences", &Paths::systemPreferences},
        {u"/Library/Frameworks", &Paths::frameworks},
        {u"/Library/Logs", &Paths::systemLogs},
        {u"/Applications", &Paths::applications},
        {u"/var/tmp", &Paths::sharedTemp},
    }};
    for (const Mapping &m : table) {
        const QString from = QString::fromUtf16(m.from);
        if (systemPath == from)
            return m.to();
        // The "/" test keeps "/Applications2" from matching "/Applications". Reading at
        // from.size() stays in range because an equal path has already returned. Without a prefix,
        // "/Library/Logs/a.log" becomes "/var/opt/hvkestrove/Logs/a.log".
        if (systemPath.startsWith(from) && systemPath.at(from.size()) == u'/')
            return m.to() + systemPath.mid(from.size());
    }
    if (systemPath == u"~")
        return root(Root::Home);
    // Other paths under the home keep their names: "~/x" drops the tilde and adds "/x" to the Home
    // root. "~user" forms match nothing here and come back unchanged.
    if (systemPath.startsWith(QStringLiteral("~/")))
        return root(Root::Home) + systemPath.mid(1);
    return systemPath;
}

} // namespace platform
