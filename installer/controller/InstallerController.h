#pragma once

#include "installer/brannock/BrannockResult.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What the first-run installation needs besides its window, and what the updater and the
// uninstaller share: the staging folder with the privileged file tool and the two component
// archives, the install pairs and removal lists (installer/manifest), the tool's runs chosen by a
// task code, the helper tool's request that starts or stops the backup daemon, and the check
// whether the installation is complete.
//
// Threads: construction, missingComponents and installedKEXTs on the main thread; everything else
// on the install sequence's worker, one call at a time.
namespace installer {

// What the controller asks of the main controller that owns it.
class InstallerHost {
public:
    virtual ~InstallerHost() = default;
    // The main controller's install-cancelled flag, read and written from both threads.
    virtual bool installCancelled() const = 0;
    virtual void setInstallCancelled(bool cancelled) = 0;
    // A critical alert with a single "QUIT" button, after which the application ends (shown on the
    // main thread while the worker waits).
    virtual void showFatalAlert(const QString &message, const QString &informativeText) = 0;
};

struct InstallerSetup {
    // The brannock the sequence stages and runs.
    QString toolSource;
    // The folder that holds "TolvaneLibrary.zip" and "HVKestrove.zip" (the application's Resources).
    QString resourcesFolder;
    // pkexec, by absolute path, which starts the staged tool as root once per sequence.
    QString pkexecPath;
    QString unzipPath = QStringLiteral("/usr/bin/unzip");
    // The helper tool's request (helper-tool's runHelperRequest in the application).
    std::function<int(const QString &command, const QString &label)> helperRequest;
    // The running application's bundle, staged for the application's own install pairs; empty, or
    // no folder: those pairs are left out and the application runs from where it was started.
    QString bundleFolder;

    // The installed layout's defaults: the tool the bundle that holds the resources folder carries
    // beside its program ("Contents/MacOS/brannock"; a first run starts from a bundle that is not
    // installed yet), else the installed one (libexec/brannock); the build's pkexec,
    // runHelperRequest, that bundle.
    static InstallerSetup defaults(const QString &resourcesFolder);
};

class InstallerController {
public:
    // The task codes of the install sequence.
    enum TaskCode {
        InstallDrivers = 0, RemoveDrivers = 1, CopyPair = 10, DeleteComponent = 21,
        StopDriveService = 22, StopDaemon = 23, StartDriveService = 24, StartDaemon = 25,
        OwnDriveService = 27, OwnDaemon = 28, EndTraybeacon = 29, EndDriveService = 35, EndDaemon = 36, EndApplication = 37,
    };

    InstallerController(InstallerHost &host, InstallerSetup setup);
    ~InstallerController();
    InstallerController(const InstallerController &) = delete;
    InstallerController &operator=(const InstallerController &) = delete;

    // Makes a fresh staging folder ("Halvorn.XXXXXX" in the temporary root, 0700, checked to be
    // the running user's), copies the tool and the archives into it, builds the install pairs and
    // unpacks it. When no such folder can be made, logs "copyPath error fDestinationDirPath %@ ",
    // copies nothing and unpacks nothing; the pairs are built all the same.
    void copyResourcesToHomeDirectory();
    // Unpacks every archive of the folder whose name ends in "zip", in listing order, with
    // "unzip -o <archive> -d <folder>/" (an argument vector, no shell). An archive with an entry
    // that leads outside the folder (absolute, "..") is not unpacked; one that unpacks a link whose
    // target leads outside has what it unpacked removed again. False when any archive was refused.
    // When unzip cannot be started: a fatal alert ("UNZIP ERROR", "IDS_FRONTPARLOR_WARN").
    bool unzipFilesInPath(const QString &folder);

    // Starts a sequence: clears the cancelled flag (a second attempt asks again) and ends the tool
    // run of an earlier sequence.
    void activate();
    // One operation of the tool for the task code. The tool is started under pkexec at the first
    // code of a sequence and serves the rest (one password prompt). Answers the tool's status;
    // kRequestRefused (installer/brannock/BrannockResult.h) without any run for a code outside the
    // table, and kAuthorisationCancelled without any run once the sequence was cancelled.
    // -60006, or any other negative status, sets the host's install-cancelled flag and
    // fOSAuthorizationIsCancelled.
    int launchTask(int code);

    // The installed mark (InstallManifest::installedMarkPair): its index in the install list, or -1
    // when the application's bundle was not staged. A sequence copies it after every other pair,
    // with writeInstalledMark: the installed Info.plist with "ihavebeeninstalled" set to `value`,
    // written as the user into the staged copy, then copied over the installed one by the tool.
    qsizetype installedMarkIndex() const;
    bool writeInstalledMark(const QString &value);

    // Parking of the engine's run-time state (InstallManifest::parkedFolders) around the removals,
    // in the same tool run: parks the folder, puts the parked copy back where it came from, and
    // removes the parking folder while every parked copy matches its original in place. Each
    // answers the tool's status; a negative one cancels the sequence as launchTask does.
    int parkFolder(const QString &original);
    int putBackFolder(const QString &original);
    int clearParking();

    // The parked folders around a sequence's removals, every step logged with `who` first.
    // recoverParking: what a run cut short between its removals and its put-back left parked goes
    // back first, then the parking is cleared (a copy that differs from its original stays, and
    // the answer is false). parkState: every parked folder that exists is parked; false at the
    // first that is not. putBackState: every parked copy is put back, and the parking is cleared
    // only once all are back; false when one is not.
    bool recoverParking(const QString &who);
    bool parkState(const QString &who);
    bool putBackState(const QString &who);

    // Has the helper tool load or unload the backup daemon's job; logs and answers its status.
    int handleRestartTolvaned(bool load);

    // The checked paths of the layout that are missing, in list order; empty when none is.
    QStringList missingComponents() const;
    // The installed udev rules of the maker's two drivers, USB first; empty when neither is.
    QStringList installedKEXTs() const;

    // A tool staged by the caller (the uninstaller's own staging folder) in place of
    // copyResourcesToHomeDirectory's.
    void useStagedTool(const QString &toolPath) { _toolPath = toolPath; }
    void setFInstallIndex(int index) { _installIndex = index; }
    void setFComponentToDelete(const QString &path) { _componentToDelete = path; }
    const QStringList &fBillOfMaterialsInstallFromPaths() const { return _installFrom; }
    const QStringList &fBillOfMaterialsInstallToPaths() const { return _installTo; }
    QStringList fBillOfHVMaterialsRemovePaths() const;
    QStringList fBillOfTolvaneMaterialsRemovePaths() const;
    bool fOSAuthorizationIsCancelled() const { return _cancelled; }
    // The session ended because the person dismissed the password request (or cancelled), not
    // because the tool was refused or could not run.
    bool cancelledByUser() const { return _cancelled && (_failure == 0 || _failure == brannock::kAuthorisationCancelled); }
    // The staging folder of this run; empty until staged, or when none could be made.
    const QString &fDestinationDirPath() const { return _staging; }
    const QString &fBrannockPath() const { return _toolPath; }

private:
    class ToolRun;

    std::optional<QStringList> argumentsFor(int code) const;
    int runRequest(int code, const QStringList &request);
    void cancel();
    // Ends the session for that answer, the first one kept.
    void fail(int status);

    InstallerHost &_host;
    InstallerSetup _setup;
    QString _staging;
    QString _toolPath;
    QStringList _installFrom;
    QStringList _installTo;
    int _installIndex = 0;
    QString _componentToDelete;
    bool _cancelled = false;
    // The first negative answer of this session (0: none).
    int _failure = 0;
    std::unique_ptr<ToolRun> _run;
};

} // namespace installer
