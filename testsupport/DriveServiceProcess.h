#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/types.h>

class QProcess;

namespace testsupport {

class PrivateBus;
class StandInLogind;
class StandInPolkit;

// The real drive service program as a test runs it: a child process under the test's root prefix
// (HVKESTROVE_ROOT) with an empty simulated bus (--simulated-drives 0), on a private system bus of
// its own with stand-ins for polkit and logind, which dies with the test. Drives are plugged in,
// pressed and taken away with the bus's control tool, HVDMSimControl (control(), attach(),
// detach()); the service's socket is socketPath().
//
// Standard output and error of every run go to a file in the root; a sanitizer report in it, or in
// the control tool's output, fails the test (checked after each run ends and at destruction).
// Use from the main thread.
class DriveServiceProcess {
public:
    struct Options {
        // A stand-in polkit on the bus that answers every CheckAuthorization no (polkit() changes
        // the answer). Without it, nobody answers and the service refuses what polkit decides.
        bool polkit = true;
        // A stand-in logind whose seat0 session belongs to consoleUid.
        bool logind = true;
        uid_t consoleUid = 0;
    };
    // What the control tool answered: its exit status (0 "ok", 1 a refusal, 2 a usage error, 3 no
    // service; -1 when it crashed or outlived its wait) and its answer line.
    struct ControlAnswer {
        int exitCode = -1;
        QByteArray line;
        bool ok() const { return exitCode == 0 && line == "ok"; }
    };

    // serviceProgram, controlProgram: the paths of HVDMService and HVDMSimControl; root: the root
    // prefix, made when missing (with its var/tmp, sticky and open to all as /var/tmp is).
    DriveServiceProcess(const QString &serviceProgram, const QString &controlProgram, const QString &root);
    DriveServiceProcess(const QString &serviceProgram, const QString &controlProgram, const QString &root,
                        const Options &options);
    ~DriveServiceProcess();
    DriveServiceProcess(const DriveServiceProcess &) = delete;
    DriveServiceProcess &operator=(const DriveServiceProcess &) = delete;

    // Starts a run and waits until its socket and its bus's control socket take connections;
    // false when the program could not start, ended, or did not listen within the wait.
    bool start(int timeoutMs = 30000);
    // SIGTERM and wait: the exit code, -1 when it crashed or outlived the wait.
    int stop(int timeoutMs = 30000);
    // SIGKILL and reap.
    void kill9();
    bool isRunning() const;
    qint64 pid() const;

    // Runs HVDMSimControl with the words against this service's bus.
    ControlAnswer control(const QStringList &words, int timeoutMs = 20000);
    // "attach" with the fields ("disk=hvsimdisk3", "serial=HVSIM3", ...); true when it answered ok.
    bool attach(const QStringList &fields);
    bool detach(const QString &drive);

    QString root() const { return _root; }
    QString socketPath() const;
    QString controlSocketPath() const;
    QString logFilePath() const;
    QString statusFilePath() const;
    // Standard output and error of the last run, so far.
    QString outputText() const;

    PrivateBus &bus() { return *_bus; }
    // The stand-ins, null when left out by the options.
    StandInPolkit *polkit() { return _polkit.get(); }
    StandInLogind *logind() { return _logind.get(); }

private:
    QString outputFile() const;
    void checkSanitizerReport();

    const QString _serviceProgram;
    const QString _controlProgram;
    const QString _root;
    std::unique_ptr<PrivateBus> _bus;
    std::unique_ptr<StandInPolkit> _polkit;
    std::unique_ptr<StandInLogind> _logind;
    std::unique_ptr<QProcess> _process;
    int _runs = 0;
    bool _reportChecked = true;
};

// Whether a program's output holds a report of AddressSanitizer, LeakSanitizer,
// UndefinedBehaviorSanitizer or ThreadSanitizer.
bool holdsSanitizerReport(const QString &output);

} // namespace testsupport
