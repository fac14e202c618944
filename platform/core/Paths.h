#pragma once

#include <QString>

// Every fixed location of the suite comes from this table. The system's folders map onto the
// Linux hierarchy (see docs/paths.md):
//
//   programs   /opt/hvkestrove          frameworks, applications, helper tools, plug-ins shipped
//   state      /var/opt/hvkestrove      the engine's support folder: databases, logs, keychains
//   settings   /etc/opt/hvkestrove      system-wide preferences
//   runtime    /run/hvkestrove          sockets, locks and status files of running services
//   temp       /var/tmp                 temporary files that outlive a reboot
//   userConfig $XDG_CONFIG_HOME         per-user preferences (default ~/.config)
//   userData   $XDG_DATA_HOME           per-user support files (default ~/.local/share)
//   userState  $XDG_STATE_HOME          per-user logs (default ~/.local/state)
//   userCache  $XDG_CACHE_HOME          per-user caches (default ~/.cache)
//   units      /etc/systemd/system      the services' systemd units
//   udevRules  /etc/udev/rules.d        udev rules for the maker's drives
//   busPolicy  /usr/share/dbus-1/system.d        system bus policies
//   polkit     /usr/share/polkit-1/actions       polkit actions
//   desktop    /usr/share/applications           desktop entries
//   autostart  /etc/xdg/autostart                system-wide login items
//
// A root prefix moves every location under one folder: it comes from the environment
// variable HVKESTROVE_ROOT, or from setRootPrefix() in tests. Under a prefix the user roots
// live in "<prefix>/home" and ignore the XDG variables, so a test never touches a real home.
// Thread-safe.
namespace platform {

class Paths {
public:
    enum class Root {
        Programs, State, Settings, Runtime, Temp, Home, UserConfig, UserData, UserState, UserCache,
        Units, UdevRules, BusPolicy, PolkitActions, DesktopEntries, Autostart
    };

    static constexpr const char *kRootPrefixVariable = "HVKESTROVE_ROOT";

    // The prefix in force: the one set by setRootPrefix(), else HVKESTROVE_ROOT, else empty.
    static QString rootPrefix();
    // Overrides the environment; an empty string returns to it.
    static void setRootPrefix(const QString &prefix);

    static QString root(Root root);
    // root(r) joined with a relative path ("a/b"); an empty relative path answers the root.
    static QString at(Root root, const QString &relative);

    // The system's fixed folders, mapped onto the roots above. Names below them stay as the
    // system names them; see docs/paths.md for the whole table.
    static QString systemApplicationSupport() { return root(Root::State); }            // /Library/Application Support
    static QString userApplicationSupport() { return root(Root::UserData); }           // ~/Library/Application Support
    static QString systemLogs() { return at(Root::State, QStringLiteral("Logs")); }    // /Library/Logs
    static QString userLogs() { return root(Root::UserState); }                        // ~/Library/Logs
    static QString systemPreferences() { return root(Root::Settings); }                // /Library/Preferences
    static QString userPreferences() { return root(Root::UserConfig); }                // ~/Library/Preferences
    static QString frameworks() { return at(Root::Programs, QStringLiteral("Frameworks")); } // /Library/Frameworks
    static QString applications() { return root(Root::Programs); }                     // /Applications
    static QString sharedTemp() { return root(Root::Temp); }                           // /var/tmp

    // Translates a path written in the system's original hierarchy ("/Library/...",
    // "~/Library/...", "/Applications/...", "/var/tmp/...") through the table above; any other
    // path is answered unchanged. Used where a stored or documented location is given in that
    // form.
    static QString fromSystemPath(const QString &systemPath);
};

} // namespace platform
