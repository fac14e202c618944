#pragma once

#include "testsupport/Paths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// The local photo-site server (photo_site_server.py) as a child process: its address, the
// answers it gives by REST method or path, and the requests it recorded, in order.
class PhotoSiteServer {
public:
    PhotoSiteServer()
    {
        _process.setProgram(QStringLiteral("python3"));
        _process.setArguments({testsupport::sourcePath(QStringLiteral(TL_PHOTO_SITE_SERVER)), _folder.path()});
        _process.start();
        if (!_process.waitForStarted(30000) || !_process.waitForReadyRead(30000)) {
            ADD_FAILURE() << "the photo-site server did not start";
            return;
        }
        _address = QStringLiteral("http://127.0.0.1:") + QString::fromUtf8(_process.readLine().trimmed());
    }
    ~PhotoSiteServer()
    {
        _process.kill();
        _process.waitForFinished(30000);
    }

    const QString &address() const { return _address; }

    // What the server answers for a REST method or a path ("default" for the rest).
    void answer(const QString &key, const QString &body, int status = 200, double stallSeconds = 0)
    {
        _answers.insert(key, QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("body"), body},
                                         {QStringLiteral("stall"), stallSeconds}});
        QFile file(_folder.filePath(QStringLiteral("answers.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(_answers).toJson());
    }

    // The bytes of a file as the answer for a path.
    void answerFile(const QString &key, const QString &file, const QString &contentType, int status = 200)
    {
        _answers.insert(key, QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("file"), file},
                                         {QStringLiteral("content_type"), contentType}});
        QFile out(_folder.filePath(QStringLiteral("answers.json")));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QJsonDocument(_answers).toJson());
    }

    // Every request recorded so far.
    QList<QJsonObject> requests() const
    {
        QList<QJsonObject> out;
        QFile file(_folder.filePath(QStringLiteral("requests.jsonl")));
        if (!file.open(QIODevice::ReadOnly))
            return out;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        }
        return out;
    }

    // A request's query or form fields as [name, value] pairs, in order.
    static std::vector<std::pair<QString, QString>> pairs(const QJsonObject &request)
    {
        std::vector<std::pair<QString, QString>> out;
        if (request.contains(QStringLiteral("parts"))) {
            for (const QJsonValue &part : request.value(QStringLiteral("parts")).toArray())
                out.emplace_back(part[QStringLiteral("name")].toString(), part[QStringLiteral("text")].toString());
        } else {
            for (const QJsonValue &pair : request.value(QStringLiteral("query")).toArray())
                out.emplace_back(pair[0].toString(), pair[1].toString());
        }
        return out;
    }

private:
    QTemporaryDir _folder;
    QProcess _process;
    QString _address;
    QJsonObject _answers;
};
