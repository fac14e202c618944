#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

// Fake programs in a folder of a test's own: a systemctl that records each call (its arguments,
// its environment as it was started, the descriptors it found open above 2) and exits with the
// status its folder's "status" file holds, and whatever script a test writes. Made by root, as
// the tests run, 0755 in a 0755 folder, so that the helper tool trusts them.
namespace helpertool::fakes {

// The backup daemon's job label, as callers send it.
inline const QString kDaemonLabel = QStringLiteral("com.Halvorn.HVKestroveD");

// Python in isolated mode: it reads no environment of its own and has no file open but the
// standard three when the script starts. The environment is read from /proc, as it was at
// exec, before Python adjusts any locale variable.
inline const QByteArray kRecordingSystemctl = QByteArrayLiteral(R"(#!/usr/bin/python3 -I
import json, os, sys
fds = []
for fd in range(3, 1024):
    try:
        os.fstat(fd)
        fds.append(fd)
    except OSError:
        pass
with open('/proc/self/environ', 'rb') as f:
    env = sorted(e.decode() for e in f.read().split(b'\0') if e)
here = os.path.dirname(os.path.abspath(sys.argv[0]))
with open(os.path.join(here, 'calls'), 'a') as f:
    f.write(json.dumps({'program': sys.argv[0], 'args': sys.argv[1:], 'env': env, 'fds': fds}) + '\n')
print('systemctl writes on its standard output')
try:
    status = int(open(os.path.join(here, 'status')).read())
except OSError:
    status = 0
sys.exit(status)
)");

// Writes a program into folder (made 0755 when missing) with the given mode.
inline QString writeProgram(const QString &folder, const QString &name, const QByteArray &text, mode_t mode = 0755)
{
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QString path = folder + u'/' + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(text);
    file.close();
    EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    return path;
}

// The calls the recording systemctl in folder has seen, oldest first.
inline QList<QJsonObject> recordedCalls(const QString &folder)
{
    QList<QJsonObject> calls;
    QFile file(folder + QStringLiteral("/calls"));
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            calls.append(QJsonDocument::fromJson(line).object());
    }
    return calls;
}

inline void setRecordedExitStatus(const QString &folder, int status)
{
    QFile file(folder + QStringLiteral("/status"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::number(status));
}

// Whether the process is gone (or a zombie nobody has reaped yet).
inline bool processEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'Z';
}

} // namespace helpertool::fakes
