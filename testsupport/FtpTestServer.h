#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace testsupport {

// A real FTP server for tests (testsupport/ftp_test_server.py on the system's pyftpdlib): one
// account whose login folder is `root`, listening on 127.0.0.1. Every command the server
// receives is recorded (the password masked), so that a test can check what a client sent.
// The server can be killed (a lost connection), frozen and thawed (a server that stops
// answering) and started again on the same port. Stopped on destruction.
struct FtpTestServerOptions {
    // RNTO onto an existing name is refused, as some servers do.
    bool refuseReplacingRename = false;
    // Each data connection limited to this many bytes a second (0: no limit).
    int throttleBytesPerSecond = 0;
    // Lines ("ls -l" style, no line end) the server adds to every listing of a folder of the
    // given name, as a hostile or broken server might: entries that are not in the folder.
    QList<QPair<QString, QString>> extraListingLines;
};

class FtpTestServer {
public:
    using Options = FtpTestServerOptions;

    static constexpr const char *kUser = "tester";
    static constexpr const char *kPassword = "s3cret pass";

    FtpTestServer(const QString &root, const QString &scratch, Options options = {});
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer &) = delete;
    FtpTestServer &operator=(const FtpTestServer &) = delete;

    // Starts the server (again on the port it had, once it has one); false when it did not
    // come up within 20 s (the reason is printed).
    bool start();
    // SIGKILL and wait: the server is gone at once, its connections with it.
    void kill();
    // SIGSTOP / SIGCONT.
    void freeze();
    void thaw();
    bool isRunning() const { return _pid > 0; }

    quint16 port() const { return _port; }
    // "127.0.0.1:<port>".
    QString host() const;
    const QString &root() const { return _root; }
    // The commands received so far, in order ("LIST Backups/", "STOR a"); clearCommands()
    // forgets them.
    QStringList commands() const;
    void clearCommands();
    // Whether the server's Python and its library are there.
    static bool available();

private:
    QString _root;
    QString _scratch;
    Options _options;
    pid_t _pid = -1;
    quint16 _port = 0;
};

} // namespace testsupport
