/*
 * Runs a Python HTTPS server as a child process and exchanges files with it in a temporary folder:
 * answers go in as one JSON object, requests come back as one JSON object per line. start() first
 * gets the certificate shared by the whole process, hands its files and the folder to the script,
 * then takes the port from the first line the child prints. answer() only writes a file, so it can
 * be called before start(); host() names a real port only once start() has returned true.
 */
#include "testsupport/HttpsTestServer.h"

#include "testsupport/Paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>

namespace testsupport {

namespace {

// The temporary folder owns both files and removes them when destroyed, so the paths hold only as
// long as this object lives.
struct Certificate {
    QTemporaryDir folder;
    bool made = false;
    QString certificate() const { return folder.filePath(QStringLiteral("certificate.pem")); }
    QString key() const { return folder.filePath(QStringLiteral("key.pem")); }
};

// One certificate per process: an EC key is made in a moment.
const Certificate &processCertificate()
{
    // Runs once per process, on first use. A failure is kept too: made stays false and each later
    // start() returns false without trying openssl again.
    static Certificate made = [] {
        Certificate c;
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        // The key is left unencrypted (-nodes), so it loads without a passphrase. The
        // subjectAltName lists the IP address because clients check the address they connect to
        // against it.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                       QStringLiteral("-keyout"), c.key(), QStringLiteral("-out"), c.certificate()});
        // A missing openssl ends up here as well, since waitForFinished() is false for a process
        // that did not start.
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            std::fprintf(stderr, "openssl did not make the test certificate: %s\n", openssl.readAll().constData());
        else
            c.made = true;
        return c;
    }();
    return made;
}

} // namespace

HttpsTestServer::HttpsTestServer() = default;

HttpsTestServer::~HttpsTestServer()
{
    // Ends the child before the members are destroyed, as _folder takes the files it works with
    // along.
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(30000);
    }
}

bool HttpsTestServer::start()
{
    const Certificate &certificate = processCertificate();
    if (!certificate.made)
        return false;
    _process.setProgram(QStringLiteral("python3"));
    _process.setArguments({sourcePath(QStringLiteral("testsupport/https_test_server.py")), _folder.path(),
                           certificate.certificate(), certificate.key()});
    // Only standard error is passed through to the test's output; standard output stays readable
    // here for the port line.
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start();
    if (!_process.waitForStarted(30000) || !_process.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the HTTPS test server did not start\n");
        return false;
    }
    // Text that is not a number converts to 0, which the return below reports as a failed start.
    _port = quint16(_process.readLine().trimmed().toUInt());
    return _port != 0;
}

QString HttpsTestServer::host() const { return QStringLiteral("127.0.0.1:%1").arg(_port); }

// Usable before any start(), as it makes the certificate on first use; the path is returned even
// if openssl failed.
QString HttpsTestServer::certificateAuthorityFile() { return processCertificate().certificate(); }

void HttpsTestServer::answer(const QString &path, const Answer &answer)
{
    // A second answer for the same path replaces the first, and the file is rewritten with the
    // whole set each time.
    _answers.insert(path, QJsonObject{{QStringLiteral("status"), answer.status},
                                      {QStringLiteral("body"), answer.body},
                                      {QStringLiteral("fill"), double(answer.fill)},
                                      {QStringLiteral("stall"), answer.stallSeconds},
                                      {QStringLiteral("location"), answer.location}});
    // Written under another name first, so that a half-written answers.json is not seen.
    // QFile::rename() does not replace an existing file, hence the removal before it.
    QFile file(_folder.filePath(QStringLiteral("answers.json.new")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(QJsonDocument(_answers).toJson());
        file.close();
        QFile::remove(_folder.filePath(QStringLiteral("answers.json")));
        file.rename(_folder.filePath(QStringLiteral("answers.json")));
    }
}

QList<QJsonObject> HttpsTestServer::requests() const
{
    QList<QJsonObject> out;
    QFile file(_folder.filePath(QStringLiteral("requests.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

std::vector<std::pair<QString, QString>> HttpsTestServer::queryPairs(const QJsonObject &request)
{
    std::vector<std::pair<QString, QString>> out;
    // Pairs rather than a map keep repeated names: [["a","1"],["a","2"]] gives two entries in that
    // order.
    for (const QJsonValue &pair : request.value(QStringLiteral("query")).toArray())
        out.emplace_back(pair[0].toString(), pair[1].toString());
    return out;
}

} // namespace testsupport
