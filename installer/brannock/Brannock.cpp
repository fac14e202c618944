/*
 * Carries out an installer's requests one at a time with root's rights: perform reads a
 * two-character flag and passes the operands to one handler, whose number it returns. The handlers
 * act on nothing but what InstallManifest lists, comparing the operands with its rows before they
 * touch a file, unit or process. Those that change files open the folders first and then work
 * relative to these descriptors, with their checks ahead of their first write. A request turned
 * down gives kRequestRefused; a step that fails gives its errno or the status of the program run.
 * _context supplies the staging folder, the caller's uid, the program runners and the time limit
 * for ending processes.
 */
#include "installer/brannock/Brannock.h"

#include "installer/brannock/BrannockResult.h"
#include "installer/brannock/FileTree.h"
#include "installer/manifest/InstallManifest.h"
#include "platform/core/Logger.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace brannock {

namespace {

using platform::Paths;

// For requests turned down by a check. Logging and returning in one call lets a handler leave with
// a single statement.
int refuse(const QString &why)
{
    KLOG_ERROR(QStringLiteral("request refused: %1").arg(why));
    return kRequestRefused;
}

// For a step that was tried and did not work. The caller hands over the errno value, so the text
// and the returned number both belong to that step, even if logging changes errno meanwhile.
int failed(const QString &what, int error)
{
    KLOG_ERROR(QStringLiteral("%1 failed: %2 (errno %3)").arg(what, QString::fromLocal8Bit(std::strerror(error))).arg(error));
    return error;
}

// A path without a single name in it, such as the root folder, does not pass either, so parentOf
// and nameOf have something to work on afterwards.
bool clean(const QString &path)
{
    QStringList names;
    return splitCleanPath(path, &names) && !names.isEmpty();
}

// Whether path is a home or lies below one (the user roots, the real homes' folder).
bool underAHome(const QString &path)
{
    using Root = Paths::Root;
    // The slash added in the prefix test keeps neighbours apart: with a home of /home/a, /home/a/x
    // counts as inside but /home/ab does not.
    for (const Root root : {Root::Home, Root::UserConfig, Root::UserData, Root::UserState, Root::UserCache}) {
        const QString home = Paths::root(root);
        if (path == home || path.startsWith(home + u'/'))
            return true;
    }
    // Tested apart from the roots above, so these two places count as homes wherever those roots
    // point.
    return path == u"/home" || path.startsWith(QStringLiteral("/home/")) || path == u"/root" || path.startsWith(QStringLiteral("/root/"));
}

// "/a/b" gives "/a". For "/a" the last slash is at 0, and the answer is "/" rather than an empty
// string.
QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// "/a/b" gives "b"; a path ending in a slash would give an empty name.
QString nameOf(const QString &path)
{
    return path.section(u'/', -1);
}

// A process whose stat file cannot be opened counts as gone, and so does a zombie: it runs no
// more, though its parent has not yet reaped it.
bool processGone(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // last one is the mark to look for. In "12 (a) b) S 1" it is at 8, and the state letter
    // follows at 10.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

} // namespace

// Finds processes by the target of /proc/<pid>/exe, compared byte for byte. The caller must
// therefore give the resolved path of the binary; a name reached through a link would match
// nothing.
QList<pid_t> processesRunning(const QString &executable)
{
    QList<pid_t> pids;
    const QByteArray wanted = QFile::encodeName(executable);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const int pid = entry.toInt(&number);
        // /proc also has folders that are no processes, such as "sys". This process is left out so
        // that it cannot end itself.
        if (!number || pid <= 0 || pid == ::getpid())
            continue;
        char target[PATH_MAX + 1];
        const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(pid));
        // readlink puts no zero byte at the end, so the length it returns marks where the target
        // stops. A length of 0 or less, as for a process that has just ended, is passed over.
        const ssize_t length = ::readlink(link.constData(), target, PATH_MAX);
        if (length > 0 && QByteArray(target, length) == wanted && !processGone(pid))
            pids.append(pid);
    }
    return pids;
}

// Asks all processes to end, waits for them together until one common deadline, then kills those
// left. The returned number counts the ones that needed SIGKILL: of three processes with one still
// there at the deadline, it is 1. With a bound of 0 there is no wait, and all of them are killed
// and counted.
int endProcesses(const QList<pid_t> &pids, std::chrono::milliseconds bound)
{
    for (const pid_t pid : pids)
        ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    QList<pid_t> left = pids;
    // Looks again every 20 milliseconds, so the call returns soon after the last process ends
    // instead of using up the whole bound.
    while (!left.isEmpty() && std::chrono::steady_clock::now() < deadline) {
        left.removeIf([](pid_t pid) { return processGone(pid); });
        if (!left.isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const pid_t pid : left)
        ::kill(pid, SIGKILL);
    return static_cast<int>(left.size());
}

// Gives the reason why the staging folder cannot be used, or a null string when there is none;
// callers test with isNull. The checks on the path's text come first, and the disk is looked at
// only for a path that passed them.
QString Brannock::stagingFolderProblem() const
{
    const QString folder = _context.stagingFolder;
    if (!clean(folder))
        return QStringLiteral("the staging folder \"%1\" is no clean absolute path").arg(folder);
    static const QRegularExpression pattern(QStringLiteral("^Halvorn\\.[A-Za-z0-9]{6}$"));
    // The folder must lie directly in the temporary root, with exactly six letters or digits after
    // the dot: "Halvorn.a1B2c3" fits, "Halvorn.a1B2c" does not.
    if (parentOf(folder) != Paths::root(Paths::Root::Temp) || !pattern.match(nameOf(folder)).hasMatch())
        return QStringLiteral("the staging folder \"%1\" is not a staging folder of the temporary root").arg(folder);
    QStringList names;
    splitCleanPath(folder, &names);
    QString walked;
    struct stat st {};
    // Examines every step of the path from the top, since lstat on the full path would notice a
    // link in the last name but follow one further up. After the loop st describes the staging
    // folder itself, which the three checks below rely on.
    for (const QString &name : names) {
        walked += u'/' + name;
        if (::lstat(QFile::encodeName(walked).constData(), &st) != 0)
            return QStringLiteral("\"%1\" cannot be examined: %2").arg(walked, QString::fromLocal8Bit(std::strerror(errno)));
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("\"%1\" on the staging folder's path is a link").arg(walked);
    }
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("the staging folder \"%1\" is no folder").arg(folder);
    // The folder has to belong to the user who made the request, so nobody can have another user's
    // staging folder installed.
    if (st.st_uid != _context.callerUid)
        return QStringLiteral("the staging folder \"%1\" belongs to uid %2, not to the caller (uid %3)").arg(folder).arg(st.st_uid).arg(_context.callerUid);
    // The mask takes in the setuid, setgid and sticky bits too, so 01700 is refused just as 0755
    // is. With 0700 no other ordinary user can put files into the folder.
    if ((st.st_mode & 07777) != 0700)
        return QStringLiteral("the staging folder \"%1\" has mode %2, not 0700").arg(folder).arg(st.st_mode & 07777, 4, 8, QChar(u'0'));
    return QString();
}

// Cuts the staging folder off the front: "/tmp/Halvorn.a1B2c3/x/y" gives "x/y". A path outside it
// gives a null string. This compares text alone; links are dealt with when the folders are opened.
QString Brannock::stagedRelative(const QString &path) const
{
    // With the slash included, a sibling whose name merely begins like the staging folder's is not
    // taken for a part of it.
    const QString top = _context.stagingFolder + u'/';
    if (!clean(path) || !path.startsWith(top))
        return QString();
    return path.mid(top.size());
}

// Sorts requests by flag and checks the number of operands; what the operands may be is left to
// the handlers.
int Brannock::perform(const QStringList &request)
{
    if (request.isEmpty())
        return refuse(QStringLiteral("empty request"));
    const QString flag = request.first();
    const QStringList operands = request.mid(1);
    // Written before the flag is looked at, so a request that is then refused shows up in the log
    // with its operands.
    KLOG_INFO(QStringLiteral("request %1").arg(request.join(u' ')));
    if (flag.size() != 2 || flag.at(0) != u'-')
        return refuse(QStringLiteral("\"%1\" is no flag").arg(flag));
    // A character outside Latin-1 becomes 0 here and ends in the default case.
    const char letter = flag.at(1).toLatin1();
    switch (letter) {
    case 'i':
        return install(operands);
    // This flag has two meanings. A first operand ending in ".kext" makes it a list of driver
    // names of any length; otherwise it takes exactly one path.
    case 'r':
        if (!operands.isEmpty() && operands.first().endsWith(QStringLiteral(".kext")))
            return removeRules(operands);
        if (operands.size() != 1)
            return refuse(QStringLiteral("-r takes one path"));
        return remove(operands.first());
    case 'c':
        if (operands.size() != 2)
            return refuse(QStringLiteral("-c takes a source and a folder"));
        return copy(operands.at(0), operands.at(1));
    // The letter goes along with the operand, because unitOfFlag needs it to choose between the
    // two units.
    case 'a':
    case 'b':
        if (operands.size() != 1)
            return refuse(QStringLiteral("%1 takes one unit file").arg(flag));
        return stopUnit(letter, operands.first());
    case 'd':
    case 'e':
        if (operands.size() != 1)
            return refuse(QStringLiteral("%1 takes one unit file").arg(flag));
        return startUnit(letter, operands.first());
    case 'g':
        if (operands.size() != 1)
            return refuse(QStringLiteral("-g takes one program"));
        return ownProgram(operands.first());
    // These four share a handler, which finds the program for the letter in the manifest's rows.
    case 'h':
    case 'm':
    case 'n':
    case 'p':
        if (operands.size() != 1)
            return refuse(QStringLiteral("%1 takes one operand").arg(flag));
        return endProgram(letter, operands.first());
    default:
        return refuse(QStringLiteral("unknown flag \"%1\"").arg(flag));
    }
}

// Puts the staged udev rules in place and has udev read them. All rows are checked, at the source
// and at the destination, before the first one is copied, so a refusal leaves the installed rules
// as they were.
int Brannock::install(const QStringList &operands)
{
    using installer::InstallManifest;
    const QList<InstallManifest::RulesRow> rows = InstallManifest::rulesRows();
    if (operands.size() != rows.size())
        return refuse(QStringLiteral("-i takes the two staged rules files"));
    if (const QString problem = stagingFolderProblem(); !problem.isNull())
        return refuse(problem);
    // Operands and rows are compared by position, so the files must come in the manifest's order.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (stagedRelative(operands.at(i)) != rows.at(i).stagedRelative())
            return refuse(QStringLiteral("\"%1\" is not the staged %2").arg(operands.at(i), rows.at(i).rulesName));
    }
    FolderFd staging;
    if (const int error = openFolder(_context.stagingFolder, false, &staging))
        return refuse(QStringLiteral("the staging folder cannot be opened: errno %1").arg(error));
    FolderFd source;
    // The folder of the first operand serves all rows, which requires the manifest to keep the
    // rules files together in one staged folder.
    if (const int error = openFolder(parentOf(operands.first()), false, &source))
        return refuse(QStringLiteral("the staged rules' folder cannot be opened without following a link: errno %1").arg(error));
    const QString rulesFolder = Paths::root(Paths::Root::UdevRules);
    FolderFd existing;
    const int destinationError = openFolder(rulesFolder, false, &existing);
    // ENOENT is no obstacle: with no rules folder yet there is nothing to compare with, and the
    // folder is created further down.
    if (destinationError != 0 && destinationError != ENOENT)
        return refuse(QStringLiteral("the rules folder cannot be opened without following a link: errno %1").arg(destinationError));
    for (const InstallManifest::RulesRow &row : rows) {
        if (const int error = checkSourceTree(source.get(), row.rulesName, _context.callerUid))
            return refuse(QStringLiteral("the staged %1 is no plain file (errno %2)").arg(row.rulesName).arg(error));
        struct stat st {};
        // Each of these items must be a regular file, so a folder that got through the tree check
        // is turned down here. AT_SYMLINK_NOFOLLOW makes the call describe a link itself and not
        // its target.
        if (::fstatat(source.get(), QFile::encodeName(row.rulesName).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return refuse(QStringLiteral("the staged %1 is no plain file").arg(row.rulesName));
        if (existing.valid()) {
            if (const int error = checkDestinationTree(source.get(), row.rulesName, existing.get()))
                return refuse(QStringLiteral("the installed %1 is a link or a folder (errno %2)").arg(row.rulesName).arg(error));
        }
    }
    FolderFd destination;
    // The first change on disk. From here on problems are reported through failed, no longer as a
    // refusal.
    if (const int error = openFolder(rulesFolder, true, &destination))
        return failed(QStringLiteral("opening %1").arg(rulesFolder), error);
    for (const InstallManifest::RulesRow &row : rows) {
        if (const int error = copyTree(source.get(), row.rulesName, destination.get()))
            return failed(QStringLiteral("copying %1").arg(row.rulesName), error);
    }
    return runUdevadm({QStringLiteral("control"), QStringLiteral("--reload")});
}

// Translates the driver names into rules files before removing any, so one unknown name refuses
// the whole request with nothing deleted.
int Brannock::removeRules(const QStringList &operands)
{
    using installer::InstallManifest;
    QStringList names;
    for (const QString &operand : operands) {
        bool known = false;
        for (const InstallManifest::RulesRow &row : InstallManifest::rulesRows()) {
            if (row.extensionName == operand) {
                known = true;
                // Several drivers may be served by the same rules file, which is then removed
                // once.
                if (!names.contains(row.rulesName))
                    names.append(row.rulesName);
            }
        }
        if (!known)
            return refuse(QStringLiteral("\"%1\" is none of the maker's drivers").arg(operand));
    }
    const QString rulesFolder = Paths::root(Paths::Root::UdevRules);
    FolderFd folder;
    const int error = openFolder(rulesFolder, false, &folder);
    // Without the folder there are no rules left to remove, so the request counts as done and udev
    // has nothing to reload.
    if (error == ENOENT)
        return 0;
    if (error)
        return refuse(QStringLiteral("the rules folder cannot be opened without following a link: errno %1").arg(error));
    for (const QString &name : names) {
        if (const int removeError = removeTree(folder.get(), name))
            return failed(QStringLiteral("removing %1").arg(name), removeError);
    }
    return runUdevadm({QStringLiteral("control"), QStringLiteral("--reload")});
}

// Deletes one item of the removal list. A missing item, or a missing folder around it, counts as
// success, so the same request can be repeated after an interrupted removal.
int Brannock::remove(const QString &path)
{
    using installer::InstallManifest;
    if (!clean(path))
        return refuse(QStringLiteral("\"%1\" is no clean absolute path").arg(path));
    // Comes before the removal list, so that a path in a home is refused even if the list should
    // contain it.
    if (underAHome(path))
        return refuse(QStringLiteral("\"%1\" lies in a home").arg(path));
    // The parking folder may hold the last copy of something, so it takes a way of its own that
    // compares before it deletes.
    if (path == InstallManifest::parkingFolder().path())
        return removeParked(path);
    if (!InstallManifest::onRemovalList(path))
        return refuse(QStringLiteral("\"%1\" is on no removal list").arg(path));
    FolderFd parent;
    const int error = openFolder(parentOf(path), false, &parent);
    if (error == ENOENT)
        return 0;
    if (error)
        return refuse(QStringLiteral("the folder of \"%1\" cannot be opened without following a link: errno %2").arg(path).arg(error));
    const QString name = nameOf(path);
    if (!existsAt(parent.get(), name))
        return 0;
    // The unit is disabled while its file is still there for systemctl to read. If that fails the
    // file stays, and the request can be made again.
    if (const std::optional<installer::UnitRow> unit = InstallManifest::unitForFile(path)) {
        if (const int status = runSystemctl({QStringLiteral("disable"), QStringLiteral("--"), unit->unitName}))
            return status;
    }
    if (const int removeError = removeTree(parent.get(), name))
        return failed(QStringLiteral("removing %1").arg(path), removeError);
    return 0;
}

// Serves three kinds of copy: a listed folder into parking, a parked one back to its place, and a
// staged item to its destination. The first two are recognised by their exact paths and handed to
// park; everything else must match an install pair.
int Brannock::copy(const QString &source, const QString &folder)
{
    using installer::InstallManifest;
    if (!clean(source) || !clean(folder))
        return refuse(QStringLiteral("\"%1\" or \"%2\" is no clean absolute path").arg(source, folder));
    const QString parking = InstallManifest::parkingFolder().path();
    // With an original /a/b and a parking folder /p, "/a/b into /p" parks it and "/p/b into /a"
    // puts it back. No other combination of the two gets to park.
    for (const installer::Place &parked : InstallManifest::parkedFolders()) {
        const QString original = parked.path();
        if (source == original && folder == parking)
            return park(source, folder, true);
        if (source == parking + u'/' + nameOf(original) && folder == parentOf(original))
            return park(source, folder, false);
    }
    std::optional<installer::InstallPair> pair = InstallManifest::pairFor(nameOf(source), folder);
    // Two pairs may share an item name and a folder (the maker's and the engine's "bin"): the
    // one staged at the source is meant.
    for (const installer::InstallPair &candidate : InstallManifest::installPairs()) {
        if (candidate.source == stagedRelative(source) && candidate.destinationPath() == folder)
            pair = candidate;
    }
    if (!pair)
        return refuse(QStringLiteral("\"%1\" into \"%2\" is no install pair").arg(nameOf(source), folder));
    if (const QString problem = stagingFolderProblem(); !problem.isNull())
        return refuse(problem);
    // The pair may have been found by item name and folder alone, so the source must still be the
    // very path in the staging folder that the pair names.
    if (stagedRelative(source) != pair->source)
        return refuse(QStringLiteral("\"%1\" is not the staged %2").arg(source, pair->source));
    FolderFd sourceFolder;
    if (const int error = openFolder(parentOf(source), false, &sourceFolder))
        return refuse(QStringLiteral("the folder of \"%1\" cannot be opened without following a link: errno %2").arg(source).arg(error));
    // The whole tree is examined before anything is written. Passing the caller's uid makes an
    // item of another user in the staged tree a reason to refuse.
    if (const int error = checkSourceTree(sourceFolder.get(), nameOf(source), _context.callerUid))
        return refuse(QStringLiteral("\"%1\" holds a link, a special file, another user's item or a file of several names, or cannot be read (errno %2)").arg(source).arg(error));
    FolderFd existing;
    const int destinationError = openFolder(folder, false, &existing);
    if (destinationError != 0 && destinationError != ENOENT)
        return refuse(QStringLiteral("\"%1\" cannot be opened without following a link: errno %2").arg(folder).arg(destinationError));
    // An existing destination is checked against the source for links and for items of another
    // kind; one that does not exist yet has nothing in the way.
    if (existing.valid()) {
        if (const int error = checkDestinationTree(sourceFolder.get(), nameOf(source), existing.get()))
            return refuse(QStringLiteral("\"%1\" holds a link or an item of another kind where the copy goes (errno %2)").arg(folder).arg(error));
    }
    FolderFd destination;
    if (const int error = openFolder(folder, true, &destination))
        return failed(QStringLiteral("opening %1").arg(folder), error);
    if (const int error = copyTree(sourceFolder.get(), nameOf(source), destination.get()))
        return failed(QStringLiteral("copying %1 into %2").arg(source, folder), error);
    // Copying a unit file also enables it, and the request then succeeds only if systemctl does.
    // Files in that folder which belong to no known unit are just copied.
    if (pair->destination.root == Paths::Root::Units) {
        // A unit in place runs at every start.
        const QString copied = folder + u'/' + nameOf(source);
        if (const std::optional<installer::UnitRow> unit = InstallManifest::unitForFile(copied))
            return runSystemctl({QStringLiteral("enable"), QStringLiteral("--"), unit->unitName});
    }
    return 0;
}

// Copies a folder into parking or back and compares the result with its source. The source stays
// where it is in both directions; deleting it takes a separate request.
int Brannock::park(const QString &source, const QString &folder, bool intoParking)
{
    const QString name = nameOf(source);
    FolderFd sourceFolder;
    if (const int error = openFolder(parentOf(source), false, &sourceFolder))
        return refuse(QStringLiteral("the folder of \"%1\" cannot be opened without following a link: errno %2").arg(source).arg(error));
    // No owner is asked for here, unlike in copy, because the source is not a tree the caller has
    // staged.
    if (const int error = checkSourceTree(sourceFolder.get(), name))
        return refuse(QStringLiteral("\"%1\" is missing, or holds a link or a special file (errno %2)").arg(source).arg(error));
    FolderFd existing;
    const int destinationError = openFolder(folder, false, &existing);
    if (destinationError != 0 && destinationError != ENOENT)
        return refuse(QStringLiteral("\"%1\" cannot be opened without following a link: errno %2").arg(folder).arg(destinationError));
    if (existing.valid()) {
        // A parked copy is never overwritten: it may be the only one left.
        if (intoParking && existsAt(existing.get(), name))
            return refuse(QStringLiteral("a parked copy of %1 is already there").arg(name));
        if (const int error = checkDestinationTree(sourceFolder.get(), name, existing.get()))
            return refuse(QStringLiteral("\"%1\" holds a link or an item of another kind where the copy goes (errno %2)").arg(folder).arg(error));
    }
    FolderFd destination;
    if (const int error = openFolder(folder, true, &destination))
        return failed(QStringLiteral("opening %1").arg(folder), error);
    // Closes the parking folder to others before the first file goes in, so the copied data does
    // not pass through a folder that others can read. When putting back, the folder belongs to the
    // original's surroundings and its owner and mode are left alone.
    if (intoParking && (::fchown(destination.get(), 0, 0) != 0 || ::fchmod(destination.get(), 0700) != 0))
        return failed(QStringLiteral("making %1 root's only").arg(folder), errno);
    int error = copyTree(sourceFolder.get(), name, destination.get(), true);
    // Called between copying and comparing, in both directions, so a change it makes to the copy
    // is found by sameTree.
    if (!error && _context.afterParkingCopy)
        _context.afterParkingCopy(folder + u'/' + name);
    if (!error && !sameTree(sourceFolder.get(), destination.get(), name)) {
        KLOG_ERROR(QStringLiteral("the copy of %1 in %2 differs from its original").arg(source, folder));
        // No system call has failed at this point, so EIO stands for a copy that does not match.
        error = EIO;
    }
    if (error && intoParking) {
        // The original is intact; a bad parked copy goes, so that parking can be tried again.
        removeTree(destination.get(), name);
    }
    // When putting back fails nothing is deleted, and the parked copy is still there for another
    // try.
    if (error)
        return failed((intoParking ? QStringLiteral("parking %1") : QStringLiteral("putting back %1")).arg(source), error);
    return 0;
}

// Deletes the parking folder only after every parked item in it has proved equal to the one at its
// original place. One difference refuses the request and keeps everything.
int Brannock::removeParked(const QString &path)
{
    using installer::InstallManifest;
    FolderFd parking;
    const int error = openFolder(path, false, &parking);
    if (error == ENOENT)
        return 0;
    if (error)
        return refuse(QStringLiteral("\"%1\" cannot be opened without following a link: errno %2").arg(path).arg(error));
    for (const installer::Place &parked : InstallManifest::parkedFolders()) {
        const QString original = parked.path();
        // An item that is not in the parking folder has nothing that could be lost, so its
        // original is not looked at.
        if (!existsAt(parking.get(), nameOf(original)))
            continue;
        FolderFd originalFolder;
        // An original folder that cannot be opened counts as not put back. The order of the two
        // tests also keeps sameTree from working with a folder that was not opened.
        if (openFolder(parentOf(original), false, &originalFolder) != 0 || !sameTree(parking.get(), originalFolder.get(), nameOf(original)))
            return refuse(QStringLiteral("the parked %1 has not been put back as it was").arg(nameOf(original)));
    }
    FolderFd parent;
    // The parking folder is removed by name from its parent, so that one has to be opened as well.
    if (const int openError = openFolder(parentOf(path), false, &parent))
        return failed(QStringLiteral("opening the folder of %1").arg(path), openError);
    if (const int removeError = removeTree(parent.get(), nameOf(path)))
        return failed(QStringLiteral("removing %1").arg(path), removeError);
    return 0;
}

namespace {
// 'a' and 'd' stand for the drive service, the other letters for the daemon; perform lets just 'b'
// and 'e' through besides them. The file must be exactly the chosen unit's, so "-a" with the
// daemon's file gives nothing.
std::optional<installer::UnitRow> unitOfFlag(char flag, const QString &file)
{
    const installer::UnitRow unit = (flag == 'a' || flag == 'd') ? installer::InstallManifest::driveServiceUnit()
                                                                 : installer::InstallManifest::daemonUnit();
    if (unit.file.path() != file)
        return std::nullopt;
    return unit;
}
} // namespace

// The operand merely confirms which unit is meant; the name given to systemctl comes from the
// manifest.
int Brannock::stopUnit(char flag, const QString &file)
{
    const std::optional<installer::UnitRow> unit = unitOfFlag(flag, file);
    if (!unit)
        return refuse(QStringLiteral("\"%1\" is not the unit file -%2 stops").arg(file).arg(QChar::fromLatin1(flag)));
    return runSystemctl({QStringLiteral("stop"), QStringLiteral("--"), unit->unitName});
}

// The reload comes first so that systemd knows a unit file that was just copied or replaced. If it
// fails, its status is returned and the unit is not started.
int Brannock::startUnit(char flag, const QString &file)
{
    const std::optional<installer::UnitRow> unit = unitOfFlag(flag, file);
    if (!unit)
        return refuse(QStringLiteral("\"%1\" is not the unit file -%2 starts").arg(file).arg(QChar::fromLatin1(flag)));
    if (const int status = runSystemctl({QStringLiteral("daemon-reload")}))
        return status;
    return runSystemctl({QStringLiteral("start"), QStringLiteral("--"), unit->unitName});
}

// Gives one of the two daemon programs to root with mode 0755. The file is opened once, and the
// check and both changes go through that descriptor, so they concern the same file even if the
// name is pointed elsewhere meanwhile.
int Brannock::ownProgram(const QString &program)
{
    using installer::InstallManifest;
    if (program != InstallManifest::driveServiceUnit().program.path() && program != InstallManifest::daemonUnit().program.path())
        return refuse(QStringLiteral("\"%1\" is neither daemon program").arg(program));
    FolderFd parent;
    if (const int error = openFolder(parentOf(program), false, &parent))
        return refuse(QStringLiteral("the folder of \"%1\" cannot be opened without following a link: errno %2").arg(program).arg(error));
    // O_NOFOLLOW makes the open fail when the program's own name is a link; the folders above it
    // were covered by openFolder.
    const int fd = ::openat(parent.get(), QFile::encodeName(nameOf(program)).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return failed(QStringLiteral("opening %1").arg(program), errno);
    const FolderFd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(QStringLiteral("\"%1\" is no plain file").arg(program));
    // The owner changes before the mode: a former owner can then no longer alter the mode that is
    // set next, and bits which chown may clear do not matter.
    if (::fchown(fd, 0, 0) != 0)
        return failed(QStringLiteral("giving %1 to root").arg(program), errno);
    if (::fchmod(fd, 0755) != 0)
        return failed(QStringLiteral("setting the mode of %1").arg(program), errno);
    return 0;
}

// Ends all processes of the program listed for the flag. The operand must be the one in that row,
// and the executable to look for is taken from the row, not from the request. With no such process
// running the list is empty and the request still succeeds.
int Brannock::endProgram(char flag, const QString &operand)
{
    for (const installer::ProgramRow &row : installer::InstallManifest::programRows()) {
        if (row.flag != flag)
            continue;
        if (row.operand != operand)
            return refuse(QStringLiteral("-%1 takes \"%2\", not \"%3\"").arg(QChar::fromLatin1(flag)).arg(row.operand, operand));
        const QString executable = row.executable.path();
        const QList<pid_t> pids = processesRunning(executable);
        // The number killed goes into the log alone; having to use SIGKILL does not make the
        // request fail.
        const int killed = endProcesses(pids, _context.killBound);
        KLOG_INFO(QStringLiteral("ended %1 process(es) of %2, %3 with SIGKILL").arg(pids.size()).arg(executable).arg(killed));
        return 0;
    }
    return refuse(QStringLiteral("no program for -%1").arg(QChar::fromLatin1(flag)));
}

// Returns 0 for a normal exit with status 0 and for nothing else; an exit with 5 gives 5.
int Brannock::runSystemctl(const QStringList &arguments)
{
    // Without a runner the answer is the same as for a program that does not exist.
    if (!_context.systemctl)
        return failed(QStringLiteral("systemctl %1").arg(arguments.join(u' ')), ENOENT);
    const helpertool::CommandOutcome outcome = _context.systemctl->run(arguments);
    if (outcome.kind == helpertool::CommandOutcome::Kind::Exited && outcome.value == 0)
        return 0;
    KLOG_ERROR(QStringLiteral("systemctl %1 %2").arg(arguments.join(u' '), outcome.describe()));
    // An outcome of another kind whose number happens to be 0 would look like success to the
    // caller, so it becomes -1.
    return outcome.result() == 0 ? -1 : outcome.result();
}

// Follows the same rules as runSystemctl with a runner of its own, so one of the two programs can
// be absent while the other still works.
int Brannock::runUdevadm(const QStringList &arguments)
{
    if (!_context.udevadm)
        return failed(QStringLiteral("udevadm %1").arg(arguments.join(u' ')), ENOENT);
    const helpertool::CommandOutcome outcome = _context.udevadm->run(arguments);
    if (outcome.kind == helpertool::CommandOutcome::Kind::Exited && outcome.value == 0)
        return 0;
    KLOG_ERROR(QStringLiteral("udevadm %1 %2").arg(arguments.join(u' '), outcome.describe()));
    return outcome.result() == 0 ? -1 : outcome.result();
}

} // namespace brannock
