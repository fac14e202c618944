/*
 * Prepares an install in a private staging folder and runs its privileged steps.
 * copyResourcesToHomeDirectory stages the tool, the archives and the application and builds the
 * source and destination lists; it has to come before any tool request, which needs the staged
 * tool's path. launchTask and the parking methods turn a step into an argument list, and
 * runRequest sends it to one ToolRun, kept for the whole sequence. A cancel or a negative answer
 * blocks further requests until activate begins a new sequence. Loading and unloading the daemon
 * goes through the helper tool instead.
 */
#include "installer/controller/InstallerController.h"

#include "helper-tool/HelperToolChannel.h"
#include "helper-tool/HelperToolClient.h"
#include "helper-tool/SpawnSetup.h"
#include "installer/brannock/BrannockChannel.h"
#include "installer/brannock/BrannockResult.h"
#include "installer/controller/ApplicationStaging.h"
#include "installer/manifest/InstallManifest.h"
#include "platform/core/Logger.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace installer {

namespace {

constexpr char kDaemonLabel[] = "com.Halvorn.HVKestroveD";
// pkexec's own exit statuses when the tool never ran.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// Outcome of a start: error is zero or an errno value, and pid means something only when error is
// zero.
struct Spawned {
    pid_t pid = -1;
    int error = 0;
};

// Starts argv[0] by path with standard input and output as given (-1: /dev/null), standard error
// inherited, no other descriptor, signals at their defaults.
Spawned spawn(const QStringList &arguments, int input, int output)
{
    // argv holds bare pointers into these byte arrays, so storage has to stay alive and unchanged
    // until posix_spawn has returned.
    std::vector<QByteArray> storage;
    for (const QString &argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const helpertool::SpawnSetup setup(input, output);
    Spawned spawned;
    // posix_spawn returns its error number directly and does not report through errno, hence the
    // result is stored as it comes.
    spawned.error = ::posix_spawn(&spawned.pid, argv.front(), &setup.actions, &setup.attributes, argv.data(), environ);
    return spawned;
}

// Blocks until the child ends and returns the raw wait status, to be read with WIFEXITED and
// WEXITSTATUS. A failed wait gives -1, which WIFEXITED does not take for a normal exit, so callers
// handle it like a crash.
int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal may interrupt the wait while the child still runs; giving up then would leave
        // it unreaped.
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Whether a link's target, read where the link lies, stays inside the folder.
bool linkStaysInside(const QString &link, const QString &folder)
{
    // readlink adds no terminating zero, so only the first length bytes of the buffer are the
    // target.
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), buffer.data(), buffer.size());
    if (length <= 0)
        return false;
    const QString written = QFile::decodeName(buffer.left(length));
    if (written.startsWith(u'/'))
        return false;
    // Resolved as text from the link's own folder. For folder "/s/x" and link "/s/x/a/l", the
    // target "../b" gives "/s/x/b" and passes, while "../../y" gives "/s/y" and does not. The
    // added slash in the prefix test keeps "/s/xy" from counting as inside "/s/x"; folder itself
    // must already be a clean path.
    const QString resolved = QDir::cleanPath(QFileInfo(link).absolutePath() + u'/' + written);
    return resolved == folder || resolved.startsWith(folder + u'/');
}

} // namespace

// One run of the tool under pkexec for a whole sequence: requests on its standard input (a socket,
// so that a tool gone early fails the send instead of raising SIGPIPE), answers on a pipe.
class InstallerController::ToolRun {
public:
    // Starts the tool at once. Any failure closes the descriptors opened so far and leaves _pid at
    // -1, which the other methods take as "no tool running".
    ToolRun(const QString &pkexec, const QString &tool)
    {
        int input[2];
        int output[2];
        // Index 0 of the pair stays here and index 1 goes to the tool. Close-on-exec keeps this
        // end out of other child processes; a copy held there would stop the tool from seeing end
        // of input when end() closes it.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
            _startError = errno;
            return;
        }
        if (::pipe2(output, O_CLOEXEC) != 0) {
            _startError = errno;
            ::close(input[0]);
            ::close(input[1]);
            return;
        }
        const Spawned spawned = spawn({pkexec, tool}, input[1], output[1]);
        ::close(input[1]);
        ::close(output[1]);
        // The tool's ends have been closed here by now. If this process kept the pipe's write end,
        // reading an answer from a tool that has died would never meet end of file.
        if (spawned.error) {
            _startError = spawned.error;
            ::close(input[0]);
            ::close(output[0]);
            KLOG_ERROR(QStringLiteral("%1 could not be started: %2").arg(pkexec, QString::fromLocal8Bit(std::strerror(spawned.error))));
            return;
        }
        // The three members are set together and only after a successful start, so _pid > 0 also
        // means both descriptors are open.
        _pid = spawned.pid;
        _input = input[0];
        _output = output[0];
    }

    // Destroying the run can block, since end() waits for the tool to exit.
    ~ToolRun() { end(); }

    bool started() const { return _pid > 0; }

    // The tool's answer to one request; how it ended when it gave none.
    int send(const QStringList &request)
    {
        // Once the run is over, later requests get the same end result again; the tool is not
        // started a second time.
        if (_pid <= 0)
            return _ended ? _endResult : brannock::kToolNotStarted;
        // Requests and answers alternate strictly: one frame out, then one frame in before the
        // next request may go.
        helpertool::writeAll(_input, brannock::frame(brannock::requestBytes(request)));
        bool oversize = false;
        const std::optional<QByteArray> answer = brannock::readFrame(_output, &oversize);
        if (answer) {
            if (const std::optional<int> result = helpertool::resultFromResponse(*answer))
                return *result;
        }
        // Either no frame came or it held no result. The run cannot be continued, and the exit
        // status now tells a dismissed password prompt from the other endings.
        end();
        return _endResult;
    }

    // Closes the tool's input, so that it ends, and waits for it.
    void end()
    {
        // Makes a second call harmless, as when send() has ended the run and the destructor
        // follows.
        if (_pid <= 0)
            return;
        ::close(_input);
        // The input is closed before this wait, or the tool would wait for requests while this
        // process waits for the tool. The answer pipe stays open until afterwards, so that a late
        // write by the tool does not hit a pipe without a reader.
        const int status = waitFor(_pid);
        ::close(_output);
        _pid = -1;
        _ended = true;
        if (WIFEXITED(status) && WEXITSTATUS(status) == kPkexecDismissed) {
            KLOG_INFO(QStringLiteral("the administrator's password was not given"));
            _endResult = brannock::kAuthorisationCancelled;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == kPkexecNotAuthorised) {
            KLOG_ERROR(QStringLiteral("the privileged file tool was not authorised"));
            _endResult = brannock::kNotAuthorised;
        } else {
            // Covers every other ending, even exit status 0, because a run that was cut short here
            // gave no usable answer.
            _endResult = brannock::kToolNoAnswer;
        }
    }

private:
    pid_t _pid = -1;
    int _input = -1;
    int _output = -1;
    int _startError = 0;
    bool _ended = false;
    int _endResult = brannock::kToolNotStarted;
};

InstallerSetup InstallerSetup::defaults(const QString &resourcesFolder)
{
    InstallerSetup setup;
    setup.resourcesFolder = resourcesFolder;
    setup.pkexecPath = helpertool::HelperChannel::installed().pkexecPath;
    setup.helperRequest = [](const QString &command, const QString &label) { return helpertool::runHelperRequest(command, label); };
    setup.bundleFolder = bundleOfResources(resourcesFolder);
    const QString carried = setup.bundleFolder + QStringLiteral("/Contents/MacOS/") + InstallManifest::toolName();
    const QFileInfo carriedInfo(carried);
    // With no bundle the carried path would begin at "/Contents/MacOS/", outside any bundle, so
    // the folder is tested as well. A link in the tool's place is not accepted either; both cases
    // fall back to the tool under the Programs root.
    if (!setup.bundleFolder.isEmpty() && carriedInfo.isFile() && !carriedInfo.isSymLink())
        setup.toolSource = carried;
    else
        setup.toolSource = platform::Paths::at(platform::Paths::Root::Programs, QStringLiteral("libexec/") + InstallManifest::toolName());
    return setup;
}

InstallerController::InstallerController(InstallerHost &host, InstallerSetup setup) : _host(host), _setup(std::move(setup)) {}

// Defined here because destroying _run needs the complete ToolRun type, which exists only in this
// file. A run still open is ended at that point.
InstallerController::~InstallerController() = default;

QStringList InstallerController::fBillOfHVMaterialsRemovePaths() const
{
    return InstallManifest::makerRemovalPaths();
}

QStringList InstallerController::fBillOfTolvaneMaterialsRemovePaths() const
{
    return InstallManifest::engineRemovalPaths();
}

// Builds the staging folder and the two install lists. Failures along the way are logged and not
// returned; without a staging folder _staging and _toolPath are not set here.
void InstallerController::copyResourcesToHomeDirectory()
{
    const QString temp = platform::Paths::root(platform::Paths::Root::Temp);
    QByteArray pattern = QFile::encodeName(temp + u'/' + InstallManifest::stagingTemplate());
    QString staging;
    // mkdtemp writes the chosen name into the buffer it is given, so pattern holds the real path
    // from here on and has to be a writable copy.
    if (::mkdtemp(pattern.data())) {
        staging = QFile::decodeName(pattern);
        struct stat st {};
        // lstat does not follow a link, so a link in the folder's place fails the directory test.
        // The mode is compared with all twelve permission bits: anything but plain 0700 is turned
        // down, including a set-group-ID bit.
        if (::lstat(pattern.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
            KLOG_ERROR(QStringLiteral("the staging folder %1 is not the running user's own").arg(staging));
            staging.clear();
        }
    }
    if (staging.isEmpty()) {
        KLOG_ERROR(QStringLiteral("copyPath error fDestinationDirPath %1 ").arg(temp + u'/' + InstallManifest::stagingTemplate()));
    } else {
        _staging = staging;
        _toolPath = staging + u'/' + InstallManifest::toolName();
        // The copy's permissions are set explicitly to read, write and execute for the owner
        // alone, whatever the source carried.
        if (!QFile::copy(_setup.toolSource, _toolPath))
            KLOG_ERROR(QStringLiteral("copyPath error %1 to %2").arg(_setup.toolSource, _toolPath));
        else
            QFile::setPermissions(_toolPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const QString &archive : InstallManifest::archiveNames()) {
            const QString from = _setup.resourcesFolder + u'/' + archive;
            if (!QFile::copy(from, staging + u'/' + archive))
                KLOG_ERROR(QStringLiteral("copyPath error %1 to %2").arg(from, staging));
        }
    }
    if (!_staging.isEmpty())
        unzipFilesInPath(_staging);
    // Staged after the unpacking, since unzip runs with overwriting on and could otherwise replace
    // parts of the application's copy.
    const bool applicationStaged = !_staging.isEmpty() && stageApplication(_staging, _setup.bundleFolder, _setup.toolSource);
    _installFrom.clear();
    _installTo.clear();
    // The two lists run in parallel: entry i of _installTo is the destination of entry i of
    // _installFrom, and CopyPair uses one index for both. A pair that is left out must therefore
    // be left out of both.
    for (const InstallPair &pair : InstallManifest::installPairs()) {
        if (!pair.built || (pair.side == Side::Application && !applicationStaged))
            continue;
        // Without a staging folder the sources are named under the unfilled template, so the lists
        // still have an entry for each pair that was not skipped.
        _installFrom.append((_staging.isEmpty() ? temp + u'/' + InstallManifest::stagingTemplate() : _staging) + u'/' + pair.source);
        _installTo.append(pair.destinationPath());
    }
}

// Unpacks the archives lying directly in the folder, each in three steps: list and check the
// names, unpack, then check the links. A refused archive makes the result false but the next one
// is still tried; a pipe or a program that cannot be started ends the whole call.
bool InstallerController::unzipFilesInPath(const QString &folder)
{
    const QString top = QDir::cleanPath(folder);
    bool allUnpacked = true;
    // The names are collected before anything is unpacked, so an archive that comes out of another
    // archive is not unpacked in turn.
    const QStringList names = QDir(top).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QString &name : names) {
        if (!name.endsWith(QStringLiteral("zip")))
            continue;
        const QString archive = top + u'/' + name;
        // The entries first ("unzip -Z1": one name a line): none may lead outside the folder.
        int listing[2];
        if (::pipe2(listing, O_CLOEXEC) != 0)
            return false;
        const Spawned lister = spawn({_setup.unzipPath, QStringLiteral("-Z1"), archive}, -1, listing[1]);
        ::close(listing[1]);
        if (lister.error) {
            ::close(listing[0]);
            KLOG_ERROR(QStringLiteral("%1 could not be started: %2").arg(_setup.unzipPath, QString::fromLocal8Bit(std::strerror(lister.error))));
            _host.showFatalAlert(QStringLiteral("UNZIP ERROR"), QStringLiteral("IDS_FRONTPARLOR_WARN"));
            return false;
        }
        bool oversize = false;
        // Read to the end before waiting: a long listing fills the pipe, and a lister blocked on
        // writing would never exit. The limit is 64 MiB. If reading stops there, closing this end
        // lets the lister's next write fail, so the wait below still returns.
        const QByteArray entries = helpertool::readBounded(listing[0], 64 * 1024 * 1024, &oversize);
        ::close(listing[0]);
        const int listStatus = waitFor(lister.pid);
        // Distinct first path components of the entries. They bound the link check after unpacking
        // and name what to delete if that check fails.
        QStringList tops;
        bool refused = oversize || !WIFEXITED(listStatus) || WEXITSTATUS(listStatus) != 0;
        for (const QByteArray &line : entries.split('\n')) {
            if (line.isEmpty())
                continue;
            const QString entry = QFile::decodeName(line);
            const QString cleaned = QDir::cleanPath(entry);
            // Tested after cleaning, so inner ".." parts are counted: "a/../b" becomes "b" and
            // passes, "a/../../b" becomes "../b" and is refused. A backslash anywhere in the name
            // refuses the archive too.
            if (entry.startsWith(u'/') || cleaned == u".." || cleaned.startsWith(QStringLiteral("../")) || entry.contains(u'\\'))
                refused = true;
            // "./HV/x" cleans to "HV/x" and gives "HV", so a leading "./" cannot hide a reserved
            // name from the test below.
            const QString first = cleaned.section(u'/', 0, 0);
            // The staged tool and the archives are never replaced by what an archive holds.
            if (first == InstallManifest::toolName() || InstallManifest::archiveNames().contains(first))
                refused = true;
            // An entry such as "./" cleans to ".", which is the staging folder itself. Keeping it
            // would let the clean-up below delete the whole folder with the tool in it.
            if (!first.isEmpty() && first != u"." && !tops.contains(first))
                tops.append(first);
        }
        if (refused) {
            KLOG_ERROR(QStringLiteral("the archive %1 is refused: it cannot be listed, or an entry leads outside %2 or replaces the staged tool").arg(archive, top));
            allUnpacked = false;
            continue;
        }
        // With -o unzip overwrites without asking; its input is /dev/null, so a question could not
        // be answered.
        const Spawned unzip = spawn({_setup.unzipPath, QStringLiteral("-o"), archive, QStringLiteral("-d"), top + u'/'}, -1, -1);
        if (unzip.error) {
            KLOG_ERROR(QStringLiteral("%1 could not be started: %2").arg(_setup.unzipPath, QString::fromLocal8Bit(std::strerror(unzip.error))));
            _host.showFatalAlert(QStringLiteral("UNZIP ERROR"), QStringLiteral("IDS_FRONTPARLOR_WARN"));
            return false;
        }
        const int status = waitFor(unzip.pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            KLOG_ERROR(QStringLiteral("unzip of %1 ended with status %2").arg(archive).arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        // A link unpacked from the archive may not lead outside the folder.
        bool linkOut = false;
        // The links are looked at even when unzip ended badly, because part of the archive may
        // already be on disk.
        for (const QString &first : tops) {
            const QString path = top + u'/' + first;
            QFileInfo info(path);
            // The iterator below lists only what lies under path, so a link at the top is checked
            // here. It is not walked, as that would list the files of its target.
            if (info.isSymLink()) {
                linkOut = linkOut || !linkStaysInside(path, top);
                continue;
            }
            QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString item = it.next();
                if (QFileInfo(item).isSymLink() && !linkStaysInside(item, top))
                    linkOut = true;
            }
        }
        if (linkOut) {
            KLOG_ERROR(QStringLiteral("the archive %1 is refused: a link in it leads outside %2").arg(archive, top));
            for (const QString &first : tops) {
                const QString path = top + u'/' + first;
                // A link is removed as a single entry; removing recursively through it would empty
                // the folder it points to. Whole top entries go, including anything an earlier
                // archive had put under the same name.
                if (QFileInfo(path).isSymLink() || !QFileInfo(path).isDir())
                    QFile::remove(path);
                else
                    QDir(path).removeRecursively();
            }
            allUnpacked = false;
        }
    }
    return allUnpacked;
}

// Begins a new sequence. Dropping _run ends the old tool, so the next request starts pkexec again.
// The host's own cancelled flag is not cleared here, and runRequest still obeys it.
void InstallerController::activate()
{
    _run.reset();
    _cancelled = false;
    _failure = 0;
}

// Translates a task code into the tool's option and operands. nullopt means there is nothing to
// run: an unknown code, an install index outside the list, or no component named for deletion.
std::optional<QStringList> InstallerController::argumentsFor(int code) const
{
    const auto staged = [this](const QString &relative) -> QString { return _staging + u'/' + relative; };
    switch (code) {
    case InstallDrivers: {
        // All rules files travel in one request, by their staged paths; the removal below names
        // the extensions instead.
        QStringList arguments{QStringLiteral("-i")};
        for (const InstallManifest::RulesRow &row : InstallManifest::rulesRows())
            arguments.append(staged(row.stagedRelative()));
        return arguments;
    }
    case RemoveDrivers: {
        QStringList arguments{QStringLiteral("-r")};
        for (const InstallManifest::RulesRow &row : InstallManifest::rulesRows())
            arguments.append(row.extensionName);
        return arguments;
    }
    case CopyPair:
        // The index is set separately from the lists, which are rebuilt on each staging, so it is
        // checked against the current size here.
        if (_installIndex < 0 || _installIndex >= _installFrom.size())
            return std::nullopt;
        return QStringList{QStringLiteral("-c"), _installFrom.at(_installIndex), _installTo.at(_installIndex)};
    case DeleteComponent:
        if (_componentToDelete.isEmpty())
            return std::nullopt;
        return QStringList{QStringLiteral("-r"), _componentToDelete};
    // This and StopDaemon take the first entry of a removal list, so those lists must not be empty
    // and the order of their entries matters.
    case StopDriveService: return QStringList{QStringLiteral("-a"), InstallManifest::makerRemovalPaths().first()};
    case StopDaemon: return QStringList{QStringLiteral("-b"), InstallManifest::engineRemovalPaths().first()};
    case StartDriveService: return QStringList{QStringLiteral("-d"), InstallManifest::driveServiceUnit().file.path()};
    case StartDaemon: return QStringList{QStringLiteral("-e"), InstallManifest::daemonUnit().file.path()};
    case OwnDriveService: return QStringList{QStringLiteral("-g"), InstallManifest::driveServiceUnit().program.path()};
    case OwnDaemon: return QStringList{QStringLiteral("-g"), InstallManifest::daemonUnit().program.path()};
    case EndTraybeacon: return QStringList{QStringLiteral("-h"), QStringLiteral("HVKestroveTraybeacon")};
    case EndDriveService: return QStringList{QStringLiteral("-m"), QStringLiteral("kill")};
    case EndDaemon: return QStringList{QStringLiteral("-n"), QStringLiteral("kill")};
    case EndApplication: return QStringList{QStringLiteral("-p"), QStringLiteral("Kestrove")};
    default: return std::nullopt;
    }
}

// Sets the host's flag and this object's own. The latter makes launchTask and the parking methods
// return at once, without reaching the tool, until activate clears it.
void InstallerController::cancel()
{
    _host.setInstallCancelled(true);
    _cancelled = true;
}

int InstallerController::launchTask(int code)
{
    if (_cancelled)
        return brannock::kAuthorisationCancelled;
    const std::optional<QStringList> arguments = argumentsFor(code);
    if (!arguments) {
        // A code without arguments is answered as refused but does not go through fail(), so the
        // sequence can continue.
        KLOG_ERROR(QStringLiteral("task %1 runs nothing").arg(code));
        return brannock::kRequestRefused;
    }
    return runRequest(code, *arguments);
}

// Copies the folder into the parking folder under its own last name, where putBackFolder looks for
// it. Two parked folders must therefore not share a last name. The code -1 serves only the log
// line, as no task number belongs to this request.
int InstallerController::parkFolder(const QString &original)
{
    if (_cancelled)
        return brannock::kAuthorisationCancelled;
    return runRequest(-1, {QStringLiteral("-c"), original, InstallManifest::parkingFolder().path()});
}

int InstallerController::putBackFolder(const QString &original)
{
    if (_cancelled)
        return brannock::kAuthorisationCancelled;
    // For "/var/lib/abc" the parked copy is "abc" in the parking folder and the copy's destination
    // is the parent, "/var/lib".
    const QString parked = InstallManifest::parkingFolder().path() + u'/' + original.section(u'/', -1);
    return runRequest(-1, {QStringLiteral("-c"), parked, original.section(u'/', 0, -2)});
}

int InstallerController::clearParking()
{
    if (_cancelled)
        return brannock::kAuthorisationCancelled;
    return runRequest(-1, {QStringLiteral("-r"), InstallManifest::parkingFolder().path()});
}

// The single way to the tool. It starts the tool on the first request and reuses it afterwards, so
// one pkexec start serves a whole sequence. The answer is returned to the caller; a negative one
// also ends the sequence.
int InstallerController::runRequest(int code, const QStringList &request)
{
    const QStringList *arguments = &request;
    if (_host.installCancelled()) {
        fail(brannock::kAuthorisationCancelled);
        return brannock::kAuthorisationCancelled;
    }
    if (!_run) {
        if (_toolPath.isEmpty()) {
            KLOG_ERROR(QStringLiteral("the privileged file tool was not staged"));
            fail(brannock::kToolNotStarted);
            return brannock::kToolNotStarted;
        }
        _run = std::make_unique<ToolRun>(_setup.pkexecPath, _toolPath);
    }
    int status = _run->send(*arguments);
    // Asked again because the user may cancel while the password prompt or the tool is busy. The
    // caller then sees a cancellation even if the tool has already carried out the request.
    if (_host.installCancelled())
        status = brannock::kAuthorisationCancelled;
    if (status != 0)
        KLOG_ERROR(QStringLiteral("task %1 (%2) answered %3").arg(code).arg(arguments->join(u' ')).arg(status));
    // A positive answer is logged and left to the caller to judge; later requests can still run
    // after it.
    if (status < 0)
        fail(status);
    return status;
}

// Keeps the first failure: after the cancel below, later calls report a cancellation, which would
// otherwise hide the cause.
void InstallerController::fail(int status)
{
    if (_failure == 0)
        _failure = status;
    cancel();
}

// Goes through the helper tool and not through ToolRun, so neither the cancelled flags nor the
// recorded failure play a part; the status is only logged and returned.
int InstallerController::handleRestartTolvaned(bool load)
{
    if (!_setup.helperRequest)
        return brannock::kToolNotStarted;
    const int status = _setup.helperRequest(load ? QStringLiteral("load") : QStringLiteral("unload"), QString::fromLatin1(kDaemonLabel));
    if (status != 0)
        KLOG_ERROR(QStringLiteral("the helper tool's %1 of %2 answered %3").arg(load ? QStringLiteral("load") : QStringLiteral("unload"), QString::fromLatin1(kDaemonLabel)).arg(status));
    return status;
}

QStringList InstallerController::missingComponents() const
{
    QStringList missing;
    for (const QString &path : InstallManifest::checkedPaths()) {
        struct stat st {};
        // lstat looks at the entry itself, so a link counts as present even when its target is
        // gone. Any lstat error counts as missing.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            missing.append(path);
    }
    return missing;
}

QStringList InstallerController::installedKEXTs() const
{
    QStringList installed;
    for (const InstallManifest::RulesRow &row : InstallManifest::rulesRows()) {
        const QString path = row.installed().path();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
            installed.append(path);
    }
    return installed;
}

// Compares by ending, because the staging folder has a new name on each run. The leading slash
// makes the match start at a whole path component. -1 means the pair is not among the sources.
qsizetype InstallerController::installedMarkIndex() const
{
    const QString source = u'/' + InstallManifest::installedMarkPair().source;
    const QStringList &from = fBillOfMaterialsInstallFromPaths();
    for (qsizetype i = 0; i < from.size(); ++i) {
        if (from.at(i).endsWith(source))
            return i;
    }
    return -1;
}

// Changes one key of the installed property list without writing that file directly: it is read,
// the changed dictionary is written to the staged source, and the tool copies that source into
// place.
bool InstallerController::writeInstalledMark(const QString &value)
{
    const qsizetype mark = installedMarkIndex();
    if (mark < 0)
        return false;
    const QString installed = InstallManifest::installedMarkPair().destinationPath() + QStringLiteral("/Info.plist");
    QString error;
    QVariantMap info = platform::plist::readDictionaryFile(installed, &error);
    // An empty dictionary is treated like a read error; going on would install a file holding
    // nothing but the mark.
    if (!error.isEmpty() || info.isEmpty()) {
        KLOG_ERROR(QStringLiteral("writeInstalledMark: %1 cannot be read: %2").arg(installed, error));
        return false;
    }
    info.insert(QStringLiteral("ihavebeeninstalled"), value);
    const QString staged = fBillOfMaterialsInstallFromPaths().at(mark);
    if (!platform::plist::writeFile(staged, info, &error)) {
        KLOG_ERROR(QStringLiteral("writeInstalledMark: %1 cannot be written: %2").arg(staged, error));
        return false;
    }
    // CopyPair takes its pair from the install index, so this has to come before launchTask. The
    // index stays on the mark afterwards, and a caller stepping through the pairs must set it
    // again.
    setFInstallIndex(int(mark));
    return launchTask(CopyPair) == 0;
}

// Deals with copies left in the parking folder by an earlier run. A copy is put back only where
// its original is gone; an existing original is left alone. False tells the caller not to remove
// anything.
bool InstallerController::recoverParking(const QString &who)
{
    const QString parking = InstallManifest::parkingFolder().path();
    for (const Place &place : InstallManifest::parkedFolders()) {
        const QString original = place.path();
        if (QFileInfo(parking + u'/' + original.section(u'/', -1)).isDir() && !QFileInfo::exists(original)
            && putBackFolder(original) != 0) {
            KLOG_ERROR(QStringLiteral("%1: the parked copy of %2 could not be put back; nothing is removed").arg(who, original));
            return false;
        }
    }
    // Clearing comes last, when no folder depends on its parked copy any more. A refusal here
    // stops the caller as well, so the copy is kept.
    if (const int status = clearParking(); status != 0) {
        KLOG_ERROR(QStringLiteral("%1: %2 holds a copy that differs from its original (%3); nothing is removed").arg(who, parking).arg(status));
        return false;
    }
    return true;
}

// Copies each existing folder to the parking folder before a removal. It stops at the first
// failure, and copies already made stay there for recoverParking or putBackState.
bool InstallerController::parkState(const QString &who)
{
    for (const Place &place : InstallManifest::parkedFolders()) {
        const QString original = place.path();
        // A folder that does not exist has nothing to preserve and is no failure.
        if (!QFileInfo(original).isDir())
            continue;
        if (const int status = parkFolder(original); status != 0) {
            KLOG_ERROR(QStringLiteral("%1: %2 could not be parked (%3); nothing is removed").arg(who, original).arg(status));
            return false;
        }
    }
    return true;
}

// Counterpart of parkState. It carries on after a failed folder so that the others still get their
// chance; after a negative answer, though, the cancelled flag makes the remaining calls return
// without running.
bool InstallerController::putBackState(const QString &who)
{
    const QString parking = InstallManifest::parkingFolder().path();
    bool allBack = true;
    for (const Place &place : InstallManifest::parkedFolders()) {
        const QString original = place.path();
        if (!QFileInfo(parking + u'/' + original.section(u'/', -1)).isDir())
            continue;
        if (const int status = putBackFolder(original); status != 0) {
            KLOG_ERROR(QStringLiteral("%1: %2 could not be put back (%3); its parked copy stays in %4").arg(who, original).arg(status).arg(parking));
            allBack = false;
        }
    }
    // The parked copies go only after every one of them is back and verified.
    if (allBack && QFileInfo::exists(parking) && clearParking() != 0)
        allBack = false;
    // Also true when nothing was parked: the loop then skips every folder, and a parking folder
    // that does not exist needs no clearing.
    return allBack;
}

} // namespace installer
