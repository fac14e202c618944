#pragma once

#include "platform/core/Paths.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What an installation puts where on Linux, as one table: the privileged file tool checks every
// request against it, the installer controller stages, copies and checks from it, and the
// updater, the uninstaller and the install rules read the same rows, so that what is installed
// and what is removed never drift apart. Every place is a platform::Paths root and a path below
// it, so a root prefix moves the whole layout. Thread-safe (no shared state of its own).
namespace installer {

// Which of the two component archives carries a row: the maker's ("HVKestrove.zip") or the
// engine's ("TolvaneLibrary.zip"). The application's rows are in neither: the installer controller
// stages them from the running application itself (its bundle, its tool, the installed mark).
enum class Side { Maker, Engine, Application };

// A place of the installed layout: a root of the paths table and a path below it.
struct Place {
    platform::Paths::Root root;
    QString relative;

    // The absolute path under the prefix in force.
    QString path() const { return platform::Paths::at(root, relative); }
};

// One install pair: the source, relative to the staging folder as the archives unpack there, is
// copied into the destination folder under its own name, merging into a folder already there.
struct InstallPair {
    QString source;      // e.g. "HVKestrove/bin"
    Place destination;   // the folder that receives it
    Side side;
    bool built;          // false: its component is not built yet, it stays out of the archives

    QString itemName() const;                  // the source's last name ("bin")
    QString destinationPath() const { return destination.path(); }
};

// One item of a removal list.
struct RemovalItem {
    Place place;
    // Counted by the installation check (missingComponents): false for the uninstaller's rows (the
    // check leaves them out) and for the drive service's runtime folder in the temporary root
    // (a cleaned temporary folder is no missing installation), and for a component not built yet.
    bool checked;
};

// A systemd unit of the layout and the programs that stop, start and own it.
struct UnitRow {
    QString unitName;     // "hvdmservice.service"
    Place file;           // its job file in the units root
    Place program;        // the program it starts
};

// A running program the tool may end: its flag's operand and its installed executable.
struct ProgramRow {
    char flag;            // 'h', 'm', 'n', 'p'
    QString operand;      // "HVKestroveTraybeacon", "kill", "Kestrove"
    Place executable;
    bool built;
};

class InstallManifest {
public:
    // The staging folder's name pattern in the temporary root (mkdtemp).
    static QString stagingTemplate() { return QStringLiteral("Halvorn.XXXXXX"); }
    // The two archives as the application's Resources carry them, in staging order.
    static QStringList archiveNames() { return {QStringLiteral("TolvaneLibrary.zip"), QStringLiteral("HVKestrove.zip")}; }
    // The staging trees' top folders: the maker's, the engine's.
    static QString stagingTree(Side side);
    // The privileged file tool's installed name, also its name in the staging folder.
    static QString toolName() { return QStringLiteral("brannock"); }

    // Every install pair, in the install sequence's order.
    static QList<InstallPair> installPairs();
    // The pair whose item name and destination folder these are.
    static std::optional<InstallPair> pairFor(const QString &itemName, const QString &destinationFolder);

    // The two removal lists, in order. Element 0 of each is its daemon's unit file; the install
    // sequence deletes the rest from element 1 on.
    static QList<RemovalItem> makerRemovalList();
    static QList<RemovalItem> engineRemovalList();
    static QStringList makerRemovalPaths();
    static QStringList engineRemovalPaths();
    // Whether path is exactly an item of one of the two lists.
    static bool onRemovalList(const QString &path);

    // The two units: the drive service's and the backup daemon's.
    static UnitRow driveServiceUnit();
    static UnitRow daemonUnit();
    static std::optional<UnitRow> unitForFile(const QString &path);

    // Udev rules in place of the maker's two driver extensions: (extension name, rules file name),
    // USB first.
    struct RulesRow {
        QString extensionName;  // "HVUSBHPDriver.kext"
        QString rulesName;      // "HVUSBHPDriver.rules"
        Place installed() const { return {platform::Paths::Root::UdevRules, rulesName}; }
        QString stagedRelative() const;  // in the maker's staging tree
    };
    static QList<RulesRow> rulesRows();

    // The programs the tool's kill flags end.
    static QList<ProgramRow> programRows();

    // Run-time state of the engine, as parking copies it: the catalogue and the keychain folders.
    static Place catalogueFolder();
    static Place keychainFolder();
    // Where they are parked while an update replaces the installation: a root-only (0700) folder
    // of the state root, outside the support folder that the update removes. Parked items keep
    // their names ("DB", "Keychains") and are put back into the folder they came from.
    static Place parkingFolder();
    static QList<Place> parkedFolders();

    // The application's bundle as installed, and the pair that puts the installed mark into its
    // Info.plist (a staged copy carrying "ihavebeeninstalled", copied in after everything else).
    static Place applicationBundle();
    static InstallPair installedMarkPair();
    // The uninstaller's bundle and its desktop entry as installed (its own rows, which it removes
    // last, at its quit).
    static Place uninstallerBundle();
    static Place uninstallerDesktopEntry();

    // The paths missingComponents looks at, in list order (maker's, then engine's).
    static QStringList checkedPaths();
};

} // namespace installer
