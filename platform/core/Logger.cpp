#include "platform/core/Logger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return QStringLiteral("ERROR");
    case LogLevel::Warn: return QStringLiteral("WARN");
    case LogLevel::Info: return QStringLiteral("INFO");
    case LogLevel::Debug: return QStringLiteral("DEBUG");
    }
    return QStringLiteral("?");
}

namespace {

// Forks so far: a forked child's thread asks its ids again.
std::atomic<unsigned> forkGeneration{0};

// The process and thread ids of a log line, asked once per thread (and again after a fork),
// not twice per line: where a line is written for every file, two system calls a line show.
std::pair<long, long> logIds()
{
    static const bool watchingForks = [] {
        ::pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    Q_UNUSED(watchingForks);
    thread_local unsigned generation = ~0u;
    thread_local std::pair<long, long> ids;
    const unsigned now = forkGeneration.load(std::memory_order_relaxed);
    if (generation != now) {
        ids = {long(::getpid()), long(::syscall(SYS_gettid))};
        generation = now;
    }
    return ids;
}

// "yyyy-MM-dd HH:mm:ss.zzz" of the present time in UTC, as QDateTime would write it, without
// its calendar and locale: where a line is written for every file, that formatting showed.
QString logStamp()
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const time_t seconds = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    struct tm utc {};
    if (!::gmtime_r(&seconds, &utc) || utc.tm_year + 1900 < 0 || utc.tm_year + 1900 > 9999)
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    char stamp[32];
    const int length = std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900,
                                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                                     int(ms - qint64(seconds) * 1000));
    return QString::fromLatin1(stamp, length);
}

} // namespace

namespace {

// A line less its time: " [pid:tid] LEVEL method file:line - text\n".
QString logLineAfterStamp(const LogRecord &record)
{
    const auto [pid, tid] = logIds();
    QString line = QStringLiteral(" [") % QString::number(pid) % u':' % QString::number(tid) % QStringLiteral("] ")
                   % logLevelName(record.level) % u' ' % record.methodName;
    if (!record.fileName.isEmpty())
        line += u' ' % record.fileName;
    line += u':' % QString::number(record.line) % QStringLiteral(" - ") % record.text % u'\n';
    return line;
}

} // namespace

QString formatLogLine(const LogRecord &record)
{
    return logStamp() + logLineAfterStamp(record);
}

namespace {

void writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // a log that cannot be written must never take the caller down
        }
        p += n;
        left -= n;
    }
}

} // namespace

FileLogSink::FileLogSink(const QString &path, qint64 maximumBytes) : _path(path), _maximumBytes(maximumBytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    open();
}

void FileLogSink::open()
{
    _fd = ::open(QFile::encodeName(_path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat status {};
    _size = _fd >= 0 && ::fstat(_fd, &status) == 0 ? qint64(status.st_size) : 0;
}

void FileLogSink::rotate()
{
    const QByteArray path = QFile::encodeName(_path);
    // A rename replaces a link at "<path>.1" itself and never follows it.
    if (::rename(path.constData(), QByteArray(path + ".1").constData()) != 0)
        return; // the file stays and grows: a log must never take the caller down
    ::close(_fd);
    open();
}

FileLogSink::~FileLogSink()
{
    if (_fd >= 0)
        ::close(_fd);
}

void FileLogSink::write(const LogRecord &record)
{
    writeFormatted(record, formatLogLine(record).toUtf8());
}

void FileLogSink::writeFormatted(const LogRecord &, const QByteArray &line)
{
    if (_fd < 0)
        return;
    if (_maximumBytes > 0 && _size > 0 && _size + line.size() > _maximumBytes)
        rotate();
    if (_fd < 0)
        return;
    writeAll(_fd, line);
    _size += line.size();
}

void StandardErrorLogSink::write(const LogRecord &record)
{
    writeAll(STDERR_FILENO, formatLogLine(record).toUtf8());
}

void StandardErrorLogSink::writeFormatted(const LogRecord &, const QByteArray &line)
{
    writeAll(STDERR_FILENO, line);
}

Logger &Logger::instance()
{
    static Logger *logger = new Logger; // never destroyed: threads may log during exit
    return *logger;
}

Logger::Logger() : _stderrSink(std::make_shared<StandardErrorLogSink>())
{
    _sinks.push_back(_stderrSink);
}

bool Logger::initLogger(const QString &name, const QString &folder, bool debug, qint64 maximumFileBytes)
{
    auto sink = std::make_shared<FileLogSink>(QDir(folder).filePath(name + QStringLiteral(".log")), maximumFileBytes);
    setLevel(debug ? LogLevel::Debug : LogLevel::Info);
    if (!sink->isOpen())
        return false;
    std::lock_guard lock(_mutex);
    if (_fileSink)
        std::erase(_sinks, _fileSink);
    _fileSink = sink;
    _sinks.push_back(sink);
    return true;
}

void Logger::setLevel(int level)
{
    level = std::clamp(level, static_cast<int>(LogLevel::Error), static_cast<int>(LogLevel::Debug));
    _level.store(level, std::memory_order_relaxed);
}

QString Logger::logFilePath() const
{
    std::lock_guard lock(_mutex);
    return _fileSink ? _fileSink->path() : QString();
}

void Logger::addSink(std::shared_ptr<LogSink> sink)
{
    std::lock_guard lock(_mutex);
    _sinks.push_back(std::move(sink));
}

void Logger::removeSink(const std::shared_ptr<LogSink> &sink)
{
    std::lock_guard lock(_mutex);
    std::erase(_sinks, sink);
    if (sink == _fileSink)
        _fileSink.reset();
}

void Logger::setStandardErrorEnabled(bool enabled)
{
    std::lock_guard lock(_mutex);
    std::erase(_sinks, _stderrSink);
    if (enabled)
        _sinks.push_back(_stderrSink);
}

void Logger::log(LogLevel level, int line, const QString &fileName, const QString &methodName, const QString &text)
{
    if (!isEnabled(level))
        return;
    const LogRecord record{level, line, fileName, methodName, text};
    // Formatted before the lock, where threads logging at once wait for each other; the time
    // alone is taken under it, so that the lines of a file keep the order of their times.
    const QByteArray rest = logLineAfterStamp(record).toUtf8();
    std::lock_guard lock(_mutex);
    const QByteArray formatted = logStamp().toLatin1() + rest;
    for (const auto &sink : _sinks)
        sink->writeFormatted(record, formatted);
}

} // namespace platform
