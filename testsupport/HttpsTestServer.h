#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace testsupport {

// A real HTTPS server for tests (testsupport/https_test_server.py) on 127.0.0.1, with a
// certificate for "127.0.0.1" and "localhost" made by openssl for this process. A client trusts
// it through certificateAuthorityFile(). Every request is recorded; the answers are set by path.
// Stopped on destruction.
class HttpsTestServer {
public:
    struct Answer {
        int status = 200;
        QString body;
        // That many bytes of "a" instead of the body (0: the body).
        qint64 fill = 0;
        // Seconds the server waits before it answers.
        double stallSeconds = 0;
        // A Location header (empty: none).
        QString location;
    };

    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer &) = delete;
    HttpsTestServer &operator=(const HttpsTestServer &) = delete;

    // False (with the reason printed) when openssl or the server did not come up.
    bool start();
    // "127.0.0.1:<port>".
    QString host() const;
    quint16 port() const { return _port; }
    // The self-signed certificate, as a PEM file of authorities to trust.
    static QString certificateAuthorityFile();

    // What the server answers for a path ("default": every other path).
    void answer(const QString &path, const Answer &answer);
    // Every request recorded so far, in order: method, path, raw_query, query.
    QList<QJsonObject> requests() const;
    // A request's query as decoded [name, value] pairs, in order.
    static std::vector<std::pair<QString, QString>> queryPairs(const QJsonObject &request);

private:
    QTemporaryDir _folder;
    QProcess _process;
    quint16 _port = 0;
    QJsonObject _answers;
};

} // namespace testsupport
