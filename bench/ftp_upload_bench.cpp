// Uploads to a local FTP server (the tests' pyftpdlib server, testsupport/ftp_test_server.py),
// next to `curl -T` of the same files to the same server in the same run:
//   SmallFiles  1,000 files of 1 to 8,191 bytes, each uploaded on its own;
//   LargeFile   one file of 200 MiB.
// Ours are timed twice: through the FTP file manager as the daemon uploads (each file's side file
// stored first), and through the bare session (the data alone, as curl sends it). curl uploads all
// files of a workload in one invocation, over one connection, as the session does.
//
// Usage: ftp_upload_bench [--rounds=N] [--keep] [--small-only | --large-only]
// Needs /usr/bin/python3 with pyftpdlib (./dev setup installs it) and curl.

#include "bench/BenchSupport.h"
#include "engine/destinations/ftp/TLFTPSession.h"
#include "engine/destinations/ftp/TLFileHostTargetFileManager.h"
#include "testsupport/FtpTestServer.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Sets the number of files and also the range of names: makeSources() and smallNames() both count
// from 0 to this value minus 1. Names are padded to four digits, so above 10,000 files they would
// no longer have equal length.
constexpr int kSmallFiles = 1000;
// Has to be a whole number of MiB, since makeSources() writes whole 1 MiB chunks while this
// constant is what gBytes records.
constexpr qint64 kLargeFileSize = 200LL * 1024 * 1024;

QByteArray gBase;
QString gSmallFolder;
QString gLargeFile;
// Set in main() before any benchmark runs; every run reads its host and root folder.
std::unique_ptr<testsupport::FtpTestServer> gServer;
// Seconds of each run under workload/tool, such as "small/manager". record() appends and summary()
// reads, so both must build the same keys.
std::map<std::string, std::vector<double>> gSeconds;
// Payload bytes of one run, keyed by the workload alone ("small", "large") and filled by
// makeSources(). A lookup under another key would insert 0 and give a rate of 0.
std::map<std::string, qint64> gBytes;

// Needs gBase and fills the two source paths and gBytes, so it has to run before the first
// benchmark. A file that can't be opened ends the program.
void makeSources()
{
    gSmallFolder = QString::fromLocal8Bit(gBase) + QStringLiteral("/small");
    QDir().mkpath(gSmallFolder);
    qint64 total = 0;
    for (int i = 0; i < kSmallFiles; ++i) {
        QFile f(gSmallFolder + QStringLiteral("/%1").arg(i, 4, 10, QLatin1Char('0')));
        if (!f.open(QIODevice::WriteOnly))
            std::exit(1);
        // Spreads the sizes over 1 to 8,191 bytes, the same in every run: file 0 gets 1 byte, file
        // 1 gets 7,920, file 2 gets 1 + 15,838 % 8,191 = 7,648. The leading 1 rules out empty
        // files.
        const int size = 1 + (i * 7919) % 8191;
        f.write(QByteArray(size, char('a' + i % 26)));
        total += size;
    }
    gBytes["small"] = total;
    gLargeFile = QString::fromLocal8Bit(gBase) + QStringLiteral("/large.bin");
    QFile f(gLargeFile);
    if (!f.open(QIODevice::WriteOnly))
        std::exit(1);
    QByteArray chunk(1024 * 1024, '\0');
    // 200 passes of 1 MiB give exactly kLargeFileSize.
    for (qint64 done = 0; done < kLargeFileSize; done += chunk.size()) {
        // Marks the first byte of each 4,096-byte block with the number of the MiB, so the chunks
        // differ: j is a multiple of 4,096 and adds nothing to the low eight bits, and in the
        // sixth chunk each mark is 5.
        for (int j = 0; j < chunk.size(); j += 4096)
            chunk[j] = char(done / chunk.size() + j);
        f.write(chunk);
    }
    gBytes["large"] = kLargeFileSize;
}

// The server's folder for one tool, emptied before a run (not timed).
QString freshServerFolder(const char *name)
{
    // Works directly on the server's disk folder, not over FTP, so emptying it costs the tools no
    // commands.
    const QString folder = gServer->root() + u'/' + QLatin1String(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    ::sync();
    // Only the name goes back, because clients address the folder by its FTP path, not by its
    // place on disk.
    return QLatin1String(name);
}

QStringList smallNames()
{
    QStringList names;
    // Must format exactly as makeSources() does (7 becomes "0007"), or the uploads would look for
    // files that don't exist.
    for (int i = 0; i < kSmallFiles; ++i)
        names << QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
    return names;
}

void record(benchmark::State &state, const std::string &key, double seconds, const std::string &workload)
{
    state.SetIterationTime(seconds);
    // This is the total for the whole benchmark run, not an amount added per iteration, so it fits
    // rounds of one iteration.
    state.SetBytesProcessed(gBytes[workload]);
    gSeconds[key].push_back(seconds);
}

void runFileManager(benchmark::State &state, const std::string &workload)
{
    for (auto _ : state) {
        const QString folder = freshServerFolder("manager");
        TLFileHostTargetFileManager manager;
        manager.setHostUsernamePassword(gServer->host(), QLatin1String(testsupport::FtpTestServer::kUser),
                                        QLatin1String(testsupport::FtpTestServer::kPassword));
        manager.setDeviceRootPath(folder);
        // Connecting comes before the clock starts, so the time covers the upload calls alone.
        manager.connect();
        const auto start = std::chrono::steady_clock::now();
        if (workload == "small") {
            // The target is the bare name, as the manager already has the folder from
            // setDeviceRootPath(); the session below gets folder and name in one path.
            for (const QString &name : smallNames())
                manager.upload(gSmallFolder + u'/' + name, name, nullptr);
        } else {
            manager.upload(gLargeFile, QStringLiteral("large.bin"), nullptr);
        }
        record(state, workload + "/manager", bench::secondsSince(start), workload);
    }
}

void runSession(benchmark::State &state, const std::string &workload)
{
    for (auto _ : state) {
        const QString folder = freshServerFolder("session");
        TLFTPSession session;
        session.connectToHost(gServer->host(), QLatin1String(testsupport::FtpTestServer::kUser),
                              QLatin1String(testsupport::FtpTestServer::kPassword));
        const auto start = std::chrono::steady_clock::now();
        // Counts results other than 0. A failed file doesn't stop the loop, so the remaining ones
        // are still tried.
        int failures = 0;
        if (workload == "small") {
            for (const QString &name : smallNames())
                failures += session.uploadFile(gSmallFolder + u'/' + name, folder + u'/' + name, nullptr) != 0;
        } else {
            failures += session.uploadFile(gLargeFile, folder + QStringLiteral("/large.bin"), nullptr) != 0;
        }
        if (failures)
            state.SkipWithError("uploads failed");
        record(state, workload + "/session", bench::secondsSince(start), workload);
    }
}

void runCurl(benchmark::State &state, const std::string &workload)
{
    for (auto _ : state) {
        const QString folder = freshServerFolder("curl");
        // curl expands the braces itself: "/small/{0000,0001,…,0999}" becomes 1,000 uploads from a
        // single argument of about 5,000 characters, with no shell involved.
        const std::string what = workload == "small"
                                     ? QString(gSmallFolder + QStringLiteral("/{") + smallNames().join(u',') + u'}').toStdString()
                                     : gLargeFile.toStdString();
        // The closing slash makes curl append each local file's name to the URL. No port is added
        // here, so host() must carry any that differs from FTP's default.
        const std::string url = QString(QStringLiteral("ftp://") + gServer->host() + u'/' + folder + u'/').toStdString();
        const std::string user = std::string(testsupport::FtpTestServer::kUser) + ':' + testsupport::FtpTestServer::kPassword;
        const double seconds = bench::timeTool({"curl", "-sS", "-u", user, "-T", what, url});
        record(state, workload + "/curl", seconds, workload);
    }
}

void BM_SmallManager(benchmark::State &state) { runFileManager(state, "small"); }
void BM_SmallSession(benchmark::State &state) { runSession(state, "small"); }
void BM_SmallCurl(benchmark::State &state) { runCurl(state, "small"); }
void BM_LargeManager(benchmark::State &state) { runFileManager(state, "large"); }
void BM_LargeSession(benchmark::State &state) { runSession(state, "large"); }
void BM_LargeCurl(benchmark::State &state) { runCurl(state, "large"); }

void summary(const std::string &workload, const char *label)
{
    const double manager = bench::median(gSeconds[workload + "/manager"]);
    const double session = bench::median(gSeconds[workload + "/session"]);
    const double curl = bench::median(gSeconds[workload + "/curl"]);
    // A workload that was switched off has no curl times, and its line is left out.
    if (gSeconds[workload + "/curl"].empty())
        return;
    const double mib = double(gBytes[workload]) / (1024.0 * 1024.0);
    // Ratios divide times, so above 1 means slower than curl: 3 s against 2 s prints 1.50.
    std::printf("%-28s file manager %8.3f s (%7.1f MiB/s)  session %8.3f s (%7.1f MiB/s)  curl -T %8.3f s (%7.1f MiB/s)"
                "  ratio to curl: manager %.2f, session %.2f\n",
                label, manager, mib / manager, session, mib / session, curl, mib / curl, manager / curl, session / curl);
}

} // namespace

int main(int argc, char **argv)
{
    // Each option switches off the other workload, so giving both leaves nothing to register.
    bool small = true;
    bool large = true;
    const bench::RoundOptions options = bench::initialize(argc, argv, 3, [&](const char *argument) {
        if (std::strcmp(argument, "--small-only") == 0)
            large = false;
        else if (std::strcmp(argument, "--large-only") == 0)
            small = false;
        else
            return false;
        return true;
    });
    // Checked before the scratch folder is made, so stopping here leaves no files behind.
    if (!testsupport::FtpTestServer::available()) {
        std::fprintf(stderr, "python3-pyftpdlib is not installed (./dev setup installs it)\n");
        return 1;
    }
    gBase = bench::makeScratchFolder("ftp-bench");
    std::fprintf(stderr, "Generating %d small files and a %lld-byte file under %s\n", kSmallFiles,
                 static_cast<long long>(kLargeFileSize), gBase.constData());
    makeSources();
    gServer = std::make_unique<testsupport::FtpTestServer>(QString::fromLocal8Bit(gBase) + QStringLiteral("/server"),
                                                           QString::fromLocal8Bit(gBase) + QStringLiteral("/scratch"));
    if (!gServer->start())
        return 1;

    for (int round = 1; round <= options.rounds; ++round) {
        // The three tools take turns within each round, so a slow drift of the machine touches all
        // of them rather than one.
        if (small) {
            bench::registerRound("SmallFiles/file-manager", round, BM_SmallManager);
            bench::registerRound("SmallFiles/session", round, BM_SmallSession);
            bench::registerRound("SmallFiles/curl-T", round, BM_SmallCurl);
        }
        if (large) {
            bench::registerRound("LargeFile/curl-T", round, BM_LargeCurl);
            bench::registerRound("LargeFile/session", round, BM_LargeSession);
            bench::registerRound("LargeFile/file-manager", round, BM_LargeManager);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ends the server before the scratch folder that holds its root is deleted; as a global it
    // would otherwise live until after main().
    gServer.reset();
    if (!options.keep)
        bench::removeScratchFolder(gBase);
    std::printf("\nMedians of %d rounds:\n", options.rounds);
    summary("small", "1,000 small files");
    summary("large", "one 200 MiB file");
    return 0;
}
