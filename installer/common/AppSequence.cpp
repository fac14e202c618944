/*
 * Carries out an update or a removal as one fixed series of steps on a worker thread. start()
 * launches run(), which picks runUpdate() or runRemoval(); both hand privileged work to the
 * InstallerController and report to the window through calls queued on the context object. The
 * order of steps matters: an earlier parking is recovered first, then the services stop, the state
 * is parked if it is kept, the removals run, and the state goes back after them. Every path
 * finishes in endWith(). The mutex, the stopping flag and the condition variable let the
 * destructor cut a pause short.
 */
#include "installer/common/AppSequence.h"

#include "installer/controller/InstallerController.h"
#include "installer/manifest/InstallManifest.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace installer {

namespace {

using platform::Paths;

constexpr char kAutostartEntry[] = "com.hvn.kestrovetraybeacon.desktop";

// Callers need both tests, a pair found and its built flag set, before they touch the login item.
std::optional<InstallPair> autostartPair()
{
    return InstallManifest::pairFor(QString::fromLatin1(kAutostartEntry), Paths::root(Paths::Root::Autostart));
}

QString autostartEntry()
{
    return Paths::at(Paths::Root::Autostart, QString::fromLatin1(kAutostartEntry));
}

// The first row with the flag decides. A flag without a row counts as not built, so the caller
// skips that program's task.
bool programBuilt(char flag)
{
    for (const ProgramRow &row : InstallManifest::programRows()) {
        if (row.flag == flag)
            return row.built;
    }
    return false;
}

// lstat looks at the link itself, so a dangling link counts as present and still gets removed. Any
// lstat failure reads as absent.
bool existsNoFollow(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The state folder holds more than the catalogue and the keychain (and the folders on their way).
bool holdsMoreThanKeptState(const QString &stateFolder)
{
    QStringList kept;
    for (const Place &place : InstallManifest::parkedFolders())
        kept.append(place.path());
    // The added slash keeps the match to whole folder names: for a kept S/ab/c, S/ab is on the way
    // but S/a is not.
    const auto onTheWay = [&kept](const QString &path) {
        for (const QString &k : kept) {
            if (k == path || k.startsWith(path + u'/'))
                return true;
        }
        return false;
    };
    // Walks folder by folder. With S/a/b kept, S/a is queued and searched and S/a/b is skipped,
    // while a file S/a/c or S/x ends the walk with true.
    QStringList folders{stateFolder};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeFirst();
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            const QString path = entry.filePath();
            if (kept.contains(path))
                continue;
            // A link counts as extra content even on the way to a kept folder, because isDir()
            // would follow it and the walk would leave the state folder.
            if (!onTheWay(path) || entry.isSymLink() || !entry.isDir())
                return true;
            folders.append(path);
        }
    }
    return false;
}

// Filters the list in its own order. Paths in leftOut are compared as exact strings, so both sides
// must spell a path the same way.
QStringList existing(const QStringList &paths, const QStringList &leftOut)
{
    const QString stateFolder = Paths::at(Paths::Root::State, QStringLiteral("HVKestrove"));
    QStringList found;
    for (const QString &path : paths) {
        if (leftOut.contains(path) || !existsNoFollow(path))
            continue;
        // Without this, a removal that keeps the catalogue and keychain would find their parent
        // folder still there and report failure.
        if (path == stateFolder && !holdsMoreThanKeptState(path))
            continue;
        found.append(path);
    }
    return found;
}

bool removeAsUser(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, hence the second test. A path that
    // is already gone counts as removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A link to a folder goes to QFile::remove() below, which deletes the link and leaves the
    // folder it points to.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

// This list serves both installedHVComponents() and removeEverything(), so an entry added here is
// counted as installed and also deleted.
QStringList AppSequence::userItems()
{
    return {Paths::fromSystemPath(QStringLiteral("~/Library/Preferences/com.hvn.kestrove.plist")),
            Paths::fromSystemPath(QStringLiteral("~/Library/Application Support/Halvorn")),
            Paths::fromSystemPath(QStringLiteral("~/.hvkvlock"))};
}

QStringList AppSequence::ownUninstallerRows()
{
    return {InstallManifest::uninstallerBundle().path(), InstallManifest::uninstallerDesktopEntry().path()};
}

bool AppSequence::keptStateLeft()
{
    for (const Place &place : InstallManifest::parkedFolders()) {
        if (existsNoFollow(place.path()))
            return true;
    }
    return false;
}

// The two sequences read the result in opposite ways: an update needs it non-empty at the end, a
// removal needs it empty.
QStringList AppSequence::installedHVComponents(Kind kind)
{
    return existing(InstallManifest::makerRemovalPaths() + userItems(), kind == Kind::Removal ? ownUninstallerRows() : QStringList());
}

QStringList AppSequence::installedTolvaneComponents(Kind kind)
{
    return existing(InstallManifest::engineRemovalPaths(), kind == Kind::Removal ? ownUninstallerRows() : QStringList());
}

// Has three results: empty when no usable folder was made, the folder alone when the copy failed,
// and the folder with the tool handed to the controller. In the first two useStagedTool() is not
// called, so a non-empty return does not prove that the tool is staged.
QString AppSequence::stageToolForRemoval(InstallerController &installer, const QString &toolSource)
{
    const QString root = Paths::root(Paths::Root::UserData);
    QDir().mkpath(root);
    QByteArray pattern = QFile::encodeName(root + QStringLiteral("/HalvornU.XXXXXX"));
    QString folder;
    // mkdtemp replaces the X characters inside the pattern's own buffer, so afterwards the pattern
    // holds the real folder name.
    if (::mkdtemp(pattern.data())) {
        folder = QFile::decodeName(pattern);
        struct stat st {};
        // The mask 07777 includes the set-id and sticky bits, so a mode of 02700 is refused as
        // well as 0755.
        if (::lstat(pattern.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700)
            folder.clear();
    }
    if (folder.isEmpty()) {
        KLOG_ERROR(QStringLiteral("copyPath error destinationDirPath %1 ").arg(root + QStringLiteral("/HalvornU.XXXXXX")));
        return {};
    }
    const QString tool = folder + u'/' + InstallManifest::toolName();
    if (!QFile::copy(toolSource, tool)) {
        KLOG_ERROR(QStringLiteral("copyPath error %1 to %2").arg(toolSource, tool));
        return folder;
    }
    // QFile::copy carries over the source's permissions, so the owner's execute right is set here
    // whatever the source had.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    installer.useStagedTool(tool);
    return folder;
}

// Holds references to the controller and the window, so both must outlive their use by the
// sequence. No thread exists until start().
AppSequence::AppSequence(InstallerController &installer, QObject *context, AppSequenceWindow &window, Options options)
    : _installer(installer), _context(context), _window(window), _options(options)
{
}

// The flag is set under the mutex so that a pause about to wait cannot miss it. It is not cleared
// again: later pauses return at once, and the join waits for the remaining steps.
AppSequence::~AppSequence()
{
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    wait();
}

// Must not be called from the worker, for instance out of afterParking, since a thread cannot join
// itself. A second call finds nothing to join and returns.
void AppSequence::wait()
{
    if (_thread.joinable())
        _thread.join();
}

void AppSequence::start()
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier run is
    // joined first. This blocks while that run is going.
    wait();
    // Makes window calls still queued by an earlier run stale. If run 1 queued its end and run 2
    // starts before delivery, toWindow() compares 1 with 2 and drops the call.
    ++_generation;
    _running = true;
    _thread = std::thread([this] { run(); });
}

// Needs both a path known to the controller and a file at that path; failure ends the sequence
// with toolMissing set.
bool AppSequence::toolStaged() const
{
    const QString tool = _installer.fBrannockPath();
    if (!tool.isEmpty() && QFileInfo(tool).isFile())
        return true;
    KLOG_ERROR(QStringLiteral("<AppController launchTask> unable to create task"));
    return false;
}

bool AppSequence::cancelledNow() const
{
    return _installer.fOSAuthorizationIsCancelled();
}

void AppSequence::endWithoutTheTool()
{
    // Nothing was changed either way. A password not given leaves the window as it was; a tool
    // refused or unable to run is a failure the person is told of.
    if (_installer.cancelledByUser())
        endWith({true, {}, false});
    else
        endWith({false, QStringLiteral("GENERIC_ERROR_UNKNOWN"), false});
}

// wait_for returns the predicate's value, so the result is true after the full time and false when
// stopping. The predicate also absorbs spurious wake-ups.
bool AppSequence::pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(_mutex);
    return !_wake.wait_for(lock, duration, [this] { return _stopping; });
}

// The call is taken by value because it runs later, on the context's thread. Once the context is
// gone, calls are dropped without notice.
void AppSequence::toWindow(std::function<void(AppSequenceWindow &)> call)
{
    AppSequenceWindow *window = &_window;
    if (!_context)
        return;
    const int generation = _generation.load();
    QMetaObject::invokeMethod(_context.data(), [this, window, generation, call = std::move(call)] {
        if (_generation.load() == generation)
            call(*window);
    }, Qt::QueuedConnection);
}

// The path travels through a field of the controller, so it must be set before the task is
// launched.
void AppSequence::deleteComponent(const QString &path)
{
    _installer.setFComponentToDelete(path);
    _installer.launchTask(InstallerController::DeleteComponent);
}

// The end is queued before the running flag drops, so running() can be false before the window has
// handled the end.
void AppSequence::endWith(SequenceEnd end)
{
    toWindow([end](AppSequenceWindow &window) { window.sequenceEnded(end); });
    _running = false;
}

bool AppSequence::recoverParking()
{
    return _installer.recoverParking(QStringLiteral("AppController"));
}

void AppSequence::stopEverything()
{
    if (programBuilt('p'))
        _installer.launchTask(InstallerController::EndApplication);
    _installer.launchTask(InstallerController::StopDriveService);
    _installer.handleRestartTolvaned(false);
    _installer.launchTask(InstallerController::StopDaemon);
    // An update leaves the daemon 10 seconds by default between the stop and the end tasks; a
    // removal goes straight on.
    if (_options.kind == Kind::Update)
        pause(_options.daemonStopWait);
    _installer.launchTask(InstallerController::EndDriveService);
    _installer.launchTask(InstallerController::EndDaemon);
    if (programBuilt('h'))
        _installer.launchTask(InstallerController::EndTraybeacon);
}

bool AppSequence::parkState()
{
    return _installer.parkState(QStringLiteral("AppController"));
}

bool AppSequence::putBackState()
{
    return _installer.putBackState(QStringLiteral("AppController"));
}

// In both sequences this also undoes stopEverything() when parking fails, so the person is not
// left with stopped services.
void AppSequence::restartServices()
{
    _installer.launchTask(InstallerController::StartDriveService);
    _installer.handleRestartTolvaned(true);
}

void AppSequence::removeEverything(bool keepOwnRows)
{
    // The login item, the two units, then the lists from element 1 on; the "~" entries as the user.
    const std::optional<InstallPair> autostart = autostartPair();
    if (autostart && autostart->built && existsNoFollow(autostartEntry()))
        deleteComponent(autostartEntry());
    const QStringList maker = InstallManifest::makerRemovalPaths();
    const QStringList engine = InstallManifest::engineRemovalPaths();
    // The first entry of each list goes without an existence check, so neither list may be empty.
    deleteComponent(maker.first());
    deleteComponent(engine.first());
    // The drivers' udev rules go by their drivers' names, with udev reloaded once.
    if (!_installer.installedKEXTs().isEmpty())
        _installer.launchTask(InstallerController::RemoveDrivers);
    // Paths collected here are passed over by the loop below: the rules files, which belong to the
    // driver step above, and in a removal the uninstaller's own rows.
    QStringList skipped = keepOwnRows ? ownUninstallerRows() : QStringList();
    for (const InstallManifest::RulesRow &rules : InstallManifest::rulesRows())
        skipped.append(rules.installed().path());
    for (const QStringList *list : {&maker, &engine}) {
        // Starts at 1 because entry 0 of each list was deleted above.
        for (qsizetype i = 1; i < list->size(); ++i) {
            if (!skipped.contains(list->at(i)) && existsNoFollow(list->at(i)))
                deleteComponent(list->at(i));
        }
    }
    // A failure is logged and the loop goes on. In a removal the leftover is then found by
    // installedHVComponents() and the end reports an error.
    for (const QString &item : userItems()) {
        if (!removeAsUser(item))
            KLOG_ERROR(QStringLiteral("AppController: %1 could not be removed").arg(item));
    }
}

void AppSequence::run()
{
    if (_options.kind == Kind::Update)
        runUpdate();
    else
        runRemoval();
}

void AppSequence::runUpdate()
{
    toWindow([](AppSequenceWindow &window) { window.sequenceStarted(); });
    // Comes before the check for the tool. The removal has no such step, since
    // stageToolForRemoval() serves it.
    _installer.copyResourcesToHomeDirectory();
    if (!toolStaged())
        return endWith({false, {}, false, true});
    _installer.activate();
    // The first tool run asks for the password.
    const bool recovered = recoverParking();
    // Tested before the recovery result, because a refused password also makes recoverParking()
    // false and would otherwise show as a general error.
    if (cancelledNow())
        return endWithoutTheTool();
    if (!recovered)
        return endWith({false, QStringLiteral("GENERIC_ERROR_UNKNOWN"), false});
    stopEverything();
    // Nothing has been removed at this point, so starting the services again is enough to back
    // out.
    if (_options.keepState && !parkState()) {
        restartServices();
        return endWith({false, QStringLiteral("GENERIC_ERROR_UNKNOWN"), false});
    }
    if (_options.keepState && afterParking)
        afterParking();
    removeEverything(false);
    // Every pair but the installed mark, which goes in last, as the first run writes it.
    const qsizetype pairs = _installer.fBillOfMaterialsInstallFromPaths().size();
    const qsizetype mark = _installer.installedMarkIndex();
    // With 5 pairs and the mark at index 4, pairs 0 to 3 are copied here. A negative mark matches
    // no index, so then every pair is copied.
    for (qsizetype i = 0; i < pairs; ++i) {
        if (i == mark)
            continue;
        _installer.setFInstallIndex(int(i));
        _installer.launchTask(InstallerController::CopyPair);
    }
    _installer.launchTask(InstallerController::OwnDriveService);
    _installer.launchTask(InstallerController::OwnDaemon);
    // The state returns before the services start, so they find their catalogue and keychain in
    // place. A failure does not stop the sequence but makes the end a failure.
    const bool stateBack = putBackState();
    restartServices();
    _installer.launchTask(InstallerController::InstallDrivers);
    if (programBuilt('h'))
        toWindow([](AppSequenceWindow &window) { window.sequenceOpenDriveStatusItem(driveStatusItemIdentifier()); });
    const std::optional<InstallPair> autostart = autostartPair();
    // Copies the login item again if it is still absent after the loop above.
    if (autostart && autostart->built && !existsNoFollow(autostartEntry())) {
        const QStringList &from = _installer.fBillOfMaterialsInstallFromPaths();
        for (qsizetype i = 0; i < from.size(); ++i) {
            // The leading slash makes the whole file name match, not just its tail. The index
            // found is the one CopyPair works with.
            if (from.at(i).endsWith(u'/' + autostart->source)) {
                _installer.setFInstallIndex(int(i));
                _installer.launchTask(InstallerController::CopyPair);
            }
        }
    }
    if (mark >= 0 && !cancelledNow() && !_installer.writeInstalledMark(QStringLiteral("YES")))
        KLOG_ERROR(QStringLiteral("AppController: the installed mark could not be written"));
    // Success asks for at least one present entry from each list, not for all of them. A mark that
    // could not be written is logged and does not count against it.
    const bool complete = stateBack && !cancelledNow() && !installedHVComponents(Kind::Update).isEmpty()
        && !installedTolvaneComponents(Kind::Update).isEmpty();
    toWindow([](AppSequenceWindow &window) { window.sequenceWarmUp(true); });
    // Lasts 45 seconds by default and also runs when the update is already known to be incomplete.
    pause(_options.warmUpWait);
    toWindow([](AppSequenceWindow &window) { window.sequenceWarmUp(false); });
    endWith({false, complete ? QStringLiteral("UPDATE_LABEL_HVKESTROVEUPDATECOMPLETE") : QStringLiteral("GENERIC_ERROR_UNKNOWN"), complete});
}

void AppSequence::runRemoval()
{
    toWindow([](AppSequenceWindow &window) { window.sequenceStarted(); });
    if (!toolStaged())
        return endWith({false, {}, false, true});
    _installer.activate();
    const bool recovered = recoverParking();
    if (cancelledNow()) {
        KLOG_ERROR(QStringLiteral("<HVKestrove Uninstarller>AppController doRemove> Unable to preauthorize execute right: %1")
                       .arg(QStringLiteral("com.hvn.brannock.runprivilegedexecutable")));
        return endWithoutTheTool();
    }
    if (!recovered)
        return endWith({false, QStringLiteral("GENERIC_ERROR_UNKNOWN"), false});
    stopEverything();
    if (_options.keepState && !parkState()) {
        restartServices();
        return endWith({false, QStringLiteral("GENERIC_ERROR_UNKNOWN"), false});
    }
    if (_options.keepState && afterParking)
        afterParking();
    removeEverything(true);
    // With nothing parked there is nothing to put back, and that counts as success.
    const bool stateBack = !_options.keepState || putBackState();
    // Counted after the state is back: a state folder holding just the kept folders is left out of
    // the count, so keeping them does not spoil the result.
    const bool removed = stateBack && !cancelledNow() && installedHVComponents(Kind::Removal).isEmpty()
        && installedTolvaneComponents(Kind::Removal).isEmpty();
    endWith({false, removed ? QStringLiteral("UNINSTALL_LABEL_UNINSTALLATIONWASSUCCESSFUL") : QStringLiteral("GENERIC_ERROR_UNKNOWN"), removed});
}

} // namespace installer
