#pragma once

#include "platform/core/BriefMutex.h"

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace platform {

// Levels, most severe first. A logger at level L writes every record whose level is <= L.
// The numbers are what the daemon's log-level commands carry.
enum class LogLevel : int { Error = 0, Warn = 1, Info = 2, Debug = 3 };

QString logLevelName(LogLevel level);

struct LogRecord {
    LogLevel level = LogLevel::Info;
    int line = 0;
    QString fileName;     // may be empty: the engine logs with an empty file name
    QString methodName;   // e.g. "-[TLDevicesFactory classForDeviceClassId:]"
    QString text;
};

// Where records go. write() is called with the logger's sink lock held, so one sink sees
// one record at a time; a sink must not log.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord &record) = 0;
    // The record with its line already formatted (formatLogLine(), as UTF-8): the logger formats
    // a line once, mostly before it takes the sink lock. By default write(record).
    virtual void writeFormatted(const LogRecord &record, const QByteArray &line)
    {
        Q_UNUSED(line);
        write(record);
    }
};

// Appends formatted lines to a file (created 0600 with its folder when missing). With a size
// limit, a line that would take the file past it first moves the file to "<path>.1" (replacing
// the one there) and starts a new one: the log then takes at most twice the limit. Without one
// (0) the file grows without end.
class FileLogSink : public LogSink {
public:
    explicit FileLogSink(const QString &path, qint64 maximumBytes = 0);
    ~FileLogSink() override;
    void write(const LogRecord &record) override;
    void writeFormatted(const LogRecord &record, const QByteArray &line) override;
    QString path() const { return _path; }
    bool isOpen() const { return _fd >= 0; }

private:
    void open();
    void rotate();

    QString _path;
    qint64 _maximumBytes = 0;
    qint64 _size = 0; // of the open file, as this sink wrote it
    int _fd = -1;
};

// Writes formatted lines to standard error.
class StandardErrorLogSink : public LogSink {
public:
    void write(const LogRecord &record) override;
    void writeFormatted(const LogRecord &record, const QByteArray &line) override;
};

// One line of text for a record: time, process, thread, level, method, line and text.
QString formatLogLine(const LogRecord &record);

// The process-wide logger facade. Thread-safe: the level is an atomic read, so isEnabled()
// is cheap enough to guard every info and debug text; sinks are guarded by one mutex.
class Logger {
public:
    static Logger &instance();

    // Opens "<folder>/<name>.log" as the file sink (replacing any earlier file sink) and sets
    // the level to Debug when debug is true, else Info. maximumFileBytes, when not 0, bounds the
    // file: past it, it becomes "<name>.log.1" (see FileLogSink). Answers false when the file
    // cannot be opened; the other sinks keep working.
    bool initLogger(const QString &name, const QString &folder, bool debug, qint64 maximumFileBytes = 0);

    // Out-of-range levels are clamped to Error..Debug.
    void setLevel(int level);
    void setLevel(LogLevel level) { setLevel(static_cast<int>(level)); }
    int getLevel() const { return _level.load(std::memory_order_relaxed); }
    // Path of the current file sink, or an empty string when none.
    QString logFilePath() const;

    bool isEnabled(LogLevel level) const { return static_cast<int>(level) <= getLevel(); }
    bool isInfoEnabled() const { return isEnabled(LogLevel::Info); }
    bool isDebugEnabled() const { return isEnabled(LogLevel::Debug); }

    void addSink(std::shared_ptr<LogSink> sink);
    void removeSink(const std::shared_ptr<LogSink> &sink);
    // Standard error is a sink from the start; daemons drop it once their file is open.
    void setStandardErrorEnabled(bool enabled);

    void log(LogLevel level, int line, const QString &fileName, const QString &methodName, const QString &text);
    void error(int line, const QString &file, const QString &method, const QString &text) { log(LogLevel::Error, line, file, method, text); }
    void warn(int line, const QString &file, const QString &method, const QString &text) { log(LogLevel::Warn, line, file, method, text); }
    void info(int line, const QString &file, const QString &method, const QString &text) { log(LogLevel::Info, line, file, method, text); }
    void debug(int line, const QString &file, const QString &method, const QString &text) { log(LogLevel::Debug, line, file, method, text); }

private:
    Logger();

    std::atomic<int> _level{static_cast<int>(LogLevel::Info)};
    mutable BriefMutex _mutex; // a line is written under it
    std::vector<std::shared_ptr<LogSink>> _sinks;     // guarded by _mutex
    std::shared_ptr<FileLogSink> _fileSink;           // guarded by _mutex
    std::shared_ptr<StandardErrorLogSink> _stderrSink; // guarded by _mutex
};

} // namespace platform

// The text argument is only evaluated when its level is on. The method name is the caller's
// function signature; the file name is left empty as the engine's log lines expect.
#define KLOG_AT(lvl, textExpr)                                                                     \
    do {                                                                                           \
        ::platform::Logger &klogger_ = ::platform::Logger::instance();                             \
        if (klogger_.isEnabled(lvl))                                                               \
            klogger_.log(lvl, __LINE__, QString(), QString::fromUtf8(Q_FUNC_INFO), (textExpr));    \
    } while (0)
#define KLOG_ERROR(textExpr) KLOG_AT(::platform::LogLevel::Error, textExpr)
#define KLOG_WARN(textExpr) KLOG_AT(::platform::LogLevel::Warn, textExpr)
#define KLOG_INFO(textExpr) KLOG_AT(::platform::LogLevel::Info, textExpr)
#define KLOG_DEBUG(textExpr) KLOG_AT(::platform::LogLevel::Debug, textExpr)
