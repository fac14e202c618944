#include "installer/manifest/InstallManifest.h"

namespace installer {

namespace {

using Root = platform::Paths::Root;

const QString kMaker = QStringLiteral("HVKestrove");
const QString kEngine = QStringLiteral("TolvaneLibrary");
const QString kApplication = QStringLiteral("Application");

// Components that later work adds set built to true here and, in the same change, put their
// install rule beside their target.
constexpr bool kApplicationBuilt = true;
constexpr bool kTraybeaconBuilt = true;
constexpr bool kUninstallerBuilt = true;
constexpr bool kEnginePluginsBuilt = false;

} // namespace

QString InstallPair::itemName() const
{
    return source.section(u'/', -1);
}

QString InstallManifest::stagingTree(Side side)
{
    switch (side) {
    case Side::Maker: return kMaker;
    case Side::Engine: return kEngine;
    case Side::Application: break;
    }
    return kApplication;
}

QList<InstallPair> InstallManifest::installPairs()
{
    // In the order of the Mac pairs they stand for: the maker's support folder, the drive
    // service's job file, the engine's support folder, the daemon's job file, the frameworks;
    // then the programs and policies that the Linux layout keeps in folders of their own.
    return {
        {kMaker + QStringLiteral("/bin"), {Root::Programs, QString()}, Side::Maker, true},
        {kMaker + QStringLiteral("/hvdmservice.service"), {Root::Units, QString()}, Side::Maker, true},
        {kEngine + QStringLiteral("/HVKestrove"), {Root::State, QString()}, Side::Engine, kEnginePluginsBuilt},
        {kEngine + QStringLiteral("/hvkestroved.service"), {Root::Units, QString()}, Side::Engine, true},
        {kEngine + QStringLiteral("/Frameworks"), {Root::Programs, QString()}, Side::Engine, true},
        {kEngine + QStringLiteral("/bin"), {Root::Programs, QString()}, Side::Engine, true},
        {kEngine + QStringLiteral("/libexec"), {Root::Programs, QString()}, Side::Engine, true},
        {kMaker + QStringLiteral("/com.hvkestrove.hvdmservice.policy"), {Root::PolkitActions, QString()}, Side::Maker, true},
        {kEngine + QStringLiteral("/com.hvkestrove.daemon.policy"), {Root::PolkitActions, QString()}, Side::Engine, true},
        {kEngine + QStringLiteral("/com.hvkestrove.helper.policy"), {Root::PolkitActions, QString()}, Side::Engine, true},
        {kEngine + QStringLiteral("/com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection.conf"), {Root::BusPolicy, QString()}, Side::Engine, true},
        // The drive-status item's bundle, its autostart entry (its login item) and the desktop
        // entry the workspace starts it by (its bundle identifier's name); the application's own
        // desktop entry.
        {kMaker + QStringLiteral("/Traybeacon.app"), {Root::Programs, QString()}, Side::Maker, kTraybeaconBuilt},
        {kMaker + QStringLiteral("/com.hvn.kestrovetraybeacon.desktop"), {Root::Autostart, QString()}, Side::Maker, kTraybeaconBuilt},
        {kMaker + QStringLiteral("/applications/com.hvn.kestrovetraybeacon.desktop"), {Root::DesktopEntries, QString()}, Side::Maker, kTraybeaconBuilt},
        {kMaker + QStringLiteral("/applications/com.hvn.kestrove.desktop"), {Root::DesktopEntries, QString()}, Side::Maker, kApplicationBuilt},
        // The backup daemon's menu-bar agent and the entry that starts it in each desktop session.
        {kEngine + QStringLiteral("/TolvaneAgent.app"), {Root::Programs, QString()}, Side::Engine, true},
        {kEngine + QStringLiteral("/com.hvn.kestrove.agent.desktop"), {Root::Autostart, QString()}, Side::Engine, true},
        // The application's bundle and its tool, staged from the running application; the
        // installed mark last (the install sequence copies it after everything else).
        {kApplication + QStringLiteral("/HV Kestrove.app"), {Root::Programs, QString()}, Side::Application, kApplicationBuilt},
        {kApplication + u'/' + toolName(), {Root::Programs, QStringLiteral("libexec")}, Side::Application, kApplicationBuilt},
        // The uninstaller's bundle and its desktop entry, which the maker's archive carries, so the
        // first run and the updater install them as every other pair.
        {kMaker + u'/' + uninstallerBundle().relative, {Root::Programs, QString()}, Side::Maker, kUninstallerBuilt},
        {kMaker + QStringLiteral("/applications/") + uninstallerDesktopEntry().relative, {Root::DesktopEntries, QString()}, Side::Maker,
         kUninstallerBuilt},
        installedMarkPair(),
    };
}

Place InstallManifest::applicationBundle()
{
    return {Root::Programs, QStringLiteral("HV Kestrove.app")};
}

Place InstallManifest::uninstallerBundle()
{
    return {Root::Programs, QStringLiteral("HV Kestrove Uninstaller.app")};
}

Place InstallManifest::uninstallerDesktopEntry()
{
    return {Root::DesktopEntries, QStringLiteral("com.hvn.kestroveuninstaller.desktop")};
}

InstallPair InstallManifest::installedMarkPair()
{
    return {kApplication + QStringLiteral("/Info.plist"), {Root::Programs, QStringLiteral("HV Kestrove.app/Contents")}, Side::Application,
            kApplicationBuilt};
}

std::optional<InstallPair> InstallManifest::pairFor(const QString &itemName, const QString &destinationFolder)
{
    for (const InstallPair &pair : installPairs()) {
        if (pair.itemName() == itemName && pair.destinationPath() == destinationFolder)
            return pair;
    }
    return std::nullopt;
}

QList<RemovalItem> InstallManifest::makerRemovalList()
{
    QList<RemovalItem> list{
        {driveServiceUnit().file, true},
        {{Root::State, QStringLiteral("HVKestrove")}, kEnginePluginsBuilt},
        {{Root::Programs, QStringLiteral("HV Kestrove.app")}, kApplicationBuilt},
        // The drive service makes this folder at run time; a cleaned temporary root is no
        // missing installation.
        {{Root::Temp, QStringLiteral("com.HV.HVDMService")}, false},
        // The uninstaller is never counted: an installation without it is complete.
        {uninstallerBundle(), false},
        {{Root::Programs, QStringLiteral("bin/HVDMService")}, true},
        {{Root::Programs, QStringLiteral("bin/Info.plist")}, true},
        // The application's own tool, installed with it.
        {{Root::Programs, QStringLiteral("libexec/brannock")}, kApplicationBuilt},
        {{Root::PolkitActions, QStringLiteral("com.hvkestrove.hvdmservice.policy")}, true},
        {{Root::Programs, QStringLiteral("Traybeacon.app")}, kTraybeaconBuilt},
        {{Root::Autostart, QStringLiteral("com.hvn.kestrovetraybeacon.desktop")}, kTraybeaconBuilt},
        {{Root::DesktopEntries, QStringLiteral("com.hvn.kestrovetraybeacon.desktop")}, kTraybeaconBuilt},
        {{Root::DesktopEntries, QStringLiteral("com.hvn.kestrove.desktop")}, kApplicationBuilt},
        {uninstallerDesktopEntry(), false},
    };
    for (const RulesRow &rules : rulesRows())
        list.append({rules.installed(), false});
    return list;
}

QList<RemovalItem> InstallManifest::engineRemovalList()
{
    return {
        {daemonUnit().file, true},
        {{Root::State, QStringLiteral("HVKestrove")}, kEnginePluginsBuilt},
        {{Root::Programs, QStringLiteral("Frameworks")}, true},
        {{Root::Programs, QStringLiteral("bin/HVKestroveD")}, true},
        {{Root::Programs, QStringLiteral("libexec/TolvanedHelperTool")}, true},
        {{Root::PolkitActions, QStringLiteral("com.hvkestrove.daemon.policy")}, true},
        {{Root::PolkitActions, QStringLiteral("com.hvkestrove.helper.policy")}, true},
        {{Root::BusPolicy, QStringLiteral("com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection.conf")}, true},
        {{Root::Programs, QStringLiteral("TolvaneAgent.app")}, true},
        {{Root::Autostart, QStringLiteral("com.hvn.kestrove.agent.desktop")}, true},
    };
}

namespace {
QStringList pathsOf(const QList<RemovalItem> &items)
{
    QStringList paths;
    for (const RemovalItem &item : items)
        paths.append(item.place.path());
    return paths;
}
} // namespace

QStringList InstallManifest::makerRemovalPaths()
{
    return pathsOf(makerRemovalList());
}

QStringList InstallManifest::engineRemovalPaths()
{
    return pathsOf(engineRemovalList());
}

bool InstallManifest::onRemovalList(const QString &path)
{
    return makerRemovalPaths().contains(path) || engineRemovalPaths().contains(path);
}

UnitRow InstallManifest::driveServiceUnit()
{
    return {QStringLiteral("hvdmservice.service"), {Root::Units, QStringLiteral("hvdmservice.service")},
            {Root::Programs, QStringLiteral("bin/HVDMService")}};
}

UnitRow InstallManifest::daemonUnit()
{
    return {QStringLiteral("hvkestroved.service"), {Root::Units, QStringLiteral("hvkestroved.service")},
            {Root::Programs, QStringLiteral("bin/HVKestroveD")}};
}

std::optional<UnitRow> InstallManifest::unitForFile(const QString &path)
{
    for (const UnitRow &unit : {driveServiceUnit(), daemonUnit()}) {
        if (unit.file.path() == path)
            return unit;
    }
    return std::nullopt;
}

QString InstallManifest::RulesRow::stagedRelative() const
{
    return kMaker + u'/' + rulesName;
}

QList<InstallManifest::RulesRow> InstallManifest::rulesRows()
{
    return {{QStringLiteral("HVUSBHPDriver.kext"), QStringLiteral("HVUSBHPDriver.rules")},
            {QStringLiteral("HV1394HPDriver.kext"), QStringLiteral("HV1394HPDriver.rules")}};
}

QList<ProgramRow> InstallManifest::programRows()
{
    return {
        {'h', QStringLiteral("HVKestroveTraybeacon"),
         {Root::Programs, QStringLiteral("Traybeacon.app/Contents/MacOS/HVKestroveTraybeacon")}, kTraybeaconBuilt},
        {'m', QStringLiteral("kill"), driveServiceUnit().program, true},
        {'n', QStringLiteral("kill"), daemonUnit().program, true},
        {'p', QStringLiteral("Kestrove"), {Root::Programs, QStringLiteral("HV Kestrove.app/Contents/MacOS/HV Kestrove")}, kApplicationBuilt},
    };
}

Place InstallManifest::catalogueFolder()
{
    return {Root::State, QStringLiteral("HVKestrove/Backup/DB")};
}

Place InstallManifest::keychainFolder()
{
    return {Root::State, QStringLiteral("HVKestrove/Backup/Keychains")};
}

Place InstallManifest::parkingFolder()
{
    return {Root::State, QStringLiteral("Parking")};
}

QList<Place> InstallManifest::parkedFolders()
{
    return {catalogueFolder(), keychainFolder()};
}

QStringList InstallManifest::checkedPaths()
{
    QStringList paths;
    for (const QList<RemovalItem> &list : {makerRemovalList(), engineRemovalList()}) {
        for (const RemovalItem &item : list) {
            if (item.checked)
                paths.append(item.place.path());
        }
    }
    return paths;
}

} // namespace installer
