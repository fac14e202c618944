#include "app/shell/startup/InstallSequence.h"

#include "installer/controller/InstallerController.h"
#include "installer/manifest/InstallManifest.h"
#include "platform/core/Logger.h"

#include <QFileInfo>
#include <QMetaObject>

namespace hvapp {

namespace {

using installer::InstallerController;
using installer::InstallManifest;
using platform::Paths;

// The drive-status item's autostart entry (its login item), as an install pair.
std::optional<installer::InstallPair> autostartPair()
{
    return InstallManifest::pairFor(QStringLiteral("com.hvn.kestrovetraybeacon.desktop"), Paths::root(Paths::Root::Autostart));
}

QString autostartEntry()
{
    return Paths::at(Paths::Root::Autostart, QStringLiteral("com.hvn.kestrovetraybeacon.desktop"));
}

bool programBuilt(char flag)
{
    for (const installer::ProgramRow &row : InstallManifest::programRows()) {
        if (row.flag == flag)
            return row.built;
    }
    return false;
}

} // namespace

InstallSequence::InstallSequence(InstallerController &installer, std::atomic<bool> &cancelled, QObject *context,
                                 InstallSequenceWindow &window, bool shutdownServices)
    : _installer(installer), _cancelled(cancelled), _context(context), _window(window), _shutdownServices(shutdownServices)
{
}

InstallSequence::~InstallSequence()
{
    if (_thread.joinable())
        _thread.join();
}

void InstallSequence::wait()
{
    if (_thread.joinable())
        _thread.join();
}

void InstallSequence::start()
{
    wait();
    ++_generation;
    _running = true;
    _thread = std::thread([this] { run(); });
}

void InstallSequence::toWindow(std::function<void(InstallSequenceWindow &)> call)
{
    InstallSequenceWindow *window = &_window;
    if (!_context)
        return;
    // The context owns the sequence, so the sequence lives while the call can run.
    const int generation = _generation.load();
    QMetaObject::invokeMethod(_context.data(), [this, window, generation, call = std::move(call)] {
        if (_generation.load() == generation)
            call(*window);
    }, Qt::QueuedConnection);
}

void InstallSequence::deleteComponent(const QString &path)
{
    _installer.setFComponentToDelete(path);
    _installer.launchTask(InstallerController::DeleteComponent);
}

bool InstallSequence::parkState()
{
    // A run that was cancelled between its removals and its put-back left the only copy parked:
    // it goes back first; nothing is removed when it cannot.
    return _installer.recoverParking(QStringLiteral("installEverything")) && _installer.parkState(QStringLiteral("installEverything"));
}

void InstallSequence::putBackState()
{
    _installer.putBackState(QStringLiteral("installEverything"));
}

void InstallSequence::run()
{
    const auto end = [this] {
        const bool cancelled = cancelledNow();
        toWindow([cancelled](InstallSequenceWindow &window) { window.installEnded(cancelled); });
        _running = false;
    };
    // 1, 2: the bar, the staging and the authorised session.
    toWindow([](InstallSequenceWindow &window) { window.installBarIndeterminate(); });
    _installer.copyResourcesToHomeDirectory();
    _installer.activate();
    if (cancelledNow())
        return end();
    // The catalogue and the keychain of an earlier installation, before anything is removed.
    if (!parkState()) {
        _cancelled = true;
        return end();
    }
    if (cancelledNow())
        return end();
    // 3: the drive-status item's login item (its autostart entry, root's).
    const std::optional<installer::InstallPair> autostart = autostartPair();
    if (autostart && autostart->built)
        deleteComponent(autostartEntry());
    // 4: the old driver rules.
    if (!_installer.installedKEXTs().isEmpty())
        _installer.launchTask(InstallerController::RemoveDrivers);
    if (cancelledNow())
        return end();
    const QStringList makerRemovals = _installer.fBillOfHVMaterialsRemovePaths();
    const QStringList engineRemovals = _installer.fBillOfTolvaneMaterialsRemovePaths();
    // 5 to 10: the services stopped and their units removed.
    if (_shutdownServices) {
        _installer.launchTask(InstallerController::StopDriveService);
        if (cancelledNow())
            return end();
    }
    deleteComponent(makerRemovals.first());
    if (cancelledNow())
        return end();
    if (_shutdownServices) {
        _installer.handleRestartTolvaned(false);
        _installer.launchTask(InstallerController::StopDaemon);
        deleteComponent(engineRemovals.first());
        if (cancelledNow())
            return end();
        _installer.launchTask(InstallerController::EndDriveService);
        if (cancelledNow())
            return end();
        _installer.launchTask(InstallerController::EndDaemon);
        if (cancelledNow())
            return end();
        if (programBuilt('h'))
            _installer.launchTask(InstallerController::EndTraybeacon);
        if (cancelledNow())
            return end();
    }
    // 11, 12: the two removal lists from element 1 on, no test in between.
    for (const QStringList *list : {&makerRemovals, &engineRemovals}) {
        for (qsizetype i = 1; i < list->size(); ++i)
            deleteComponent(list->at(i));
        if (cancelledNow())
            return end();
    }
    // 13 to 15: the install pairs; the cancel button is disabled meanwhile.
    toWindow([](InstallSequenceWindow &window) { window.installCancelEnabled(false); });
    // 16 and 17 come with the pairs, copied in by the tool (the programs root is root's): the
    // application's bundle, staged from the running application, and the uninstaller's bundle and
    // desktop entry from the maker's archive. The installed mark waits for 26.
    const qsizetype pairs = _installer.fBillOfMaterialsInstallFromPaths().size();
    const qsizetype mark = _installer.installedMarkIndex();
    for (qsizetype i = 0; i < pairs; ++i) {
        if (i == mark)
            continue;
        if (beforePair)
            beforePair(int(i));
        if (cancelledNow()) {
            toWindow([](InstallSequenceWindow &window) { window.installCancelEnabled(true); });
            return end();
        }
        _installer.setFInstallIndex(int(i));
        _installer.launchTask(InstallerController::CopyPair);
        if (cancelledNow()) {
            toWindow([](InstallSequenceWindow &window) { window.installCancelEnabled(true); });
            return end();
        }
        if (i == 0)
            toWindow([](InstallSequenceWindow &window) { window.installStartCountdown(); });
    }
    toWindow([](InstallSequenceWindow &window) { window.installCancelEnabled(true); });
    // The parked state back in its place.
    putBackState();
    if (cancelledNow())
        return end();
    // 18: the two programs root's.
    _installer.launchTask(InstallerController::OwnDriveService);
    _installer.launchTask(InstallerController::OwnDaemon);
    // 19: the drive service started.
    if (cancelledNow())
        return end();
    _installer.launchTask(InstallerController::StartDriveService);
    // 20: the daemon started through the helper tool.
    if (cancelledNow())
        return end();
    _installer.handleRestartTolvaned(true);
    // 21: the drive-status item, as the user.
    if (cancelledNow())
        return end();
    if (programBuilt('h')) {
        toWindow([](InstallSequenceWindow &window) { window.installOpenDriveStatusItem(driveStatusItemIdentifier()); });
    }
    // 22 has nothing to do here: the drive service's unit goes straight into the units folder.
    // 23: the driver rules.
    _installer.launchTask(InstallerController::InstallDrivers);
    // 24, 25: the login item back when it is missing.
    if (cancelledNow())
        return end();
    if (autostart && autostart->built && !QFileInfo::exists(autostartEntry())) {
        const QStringList &from = _installer.fBillOfMaterialsInstallFromPaths();
        for (qsizetype i = 0; i < from.size(); ++i) {
            if (from.at(i).endsWith(u'/' + autostart->source)) {
                _installer.setFInstallIndex(int(i));
                _installer.launchTask(InstallerController::CopyPair);
            }
        }
    }
    // 26: the installed mark.
    if (mark >= 0 && !modifyInstalledAppPlistInstalledKeyValue(QStringLiteral("YES")))
        KLOG_ERROR(QStringLiteral("installEverything: the installed mark could not be written"));
    end();
}

bool InstallSequence::modifyInstalledAppPlistInstalledKeyValue(const QString &value)
{
    return _installer.writeInstalledMark(value);
}

} // namespace hvapp
