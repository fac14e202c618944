#pragma once

#include "logkit/FRLoggerChannel.h"

#include "platform/core/TLFormat.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

struct URegularExpression;

namespace ferrow {

// The process's logger: a silence expression built from rules over level, class and selector, and
// the channels that receive every message it lets through. A message's key is
// "<level>~<class>~<selector>"; it is silenced when the key matches the expression. Rules are ICU
// regular expressions, compiled when they change. Thread-safe: one lock guards the rules and the
// channels and is held while a message is filtered and delivered, so channels see messages one at
// a time, in one order.
class FRLogger {
public:
    static FRLogger &instance();
    ~FRLogger();
    FRLogger(const FRLogger &) = delete;
    FRLogger &operator=(const FRLogger &) = delete;

    std::mutex &stateLock() { return _lock; }

    // Whether a message is wanted: no expression, or its key does not match (a match that runs
    // out of its time limit counts as no match). Call with the lock held.
    bool isVerboseForObject(const LogOrigin &origin, std::int32_t level);
    // Hands the message to every channel in order; a channel that throws is skipped. Call with the
    // lock held.
    void logMessage(const QString &message, const QString &fileName, std::uint32_t lineNumber, const LogOrigin &origin,
                    const QString &threadName, std::int32_t level);

    // Appends the rule "(^<level>~(<class pattern>)~(<selector pattern>)$)" (an empty pattern is
    // ".*"). A rule whose expression does not compile is refused: standard error says why and the
    // expression stays as it was. Answers whether the rule was taken.
    bool addSilentClassName(const QString &classPattern, const QString &selectorPattern, std::int32_t level);
    void clearConfiguration();
    QString regEx() const;

    void addChannel(std::shared_ptr<FRLoggerChannel> channel);
    void removeChannel(const std::shared_ptr<FRLoggerChannel> &channel);
    void removeAllChannels();

private:
    FRLogger();
    bool compile(const QString &expression);

    mutable std::mutex _lock;
    QString _regEx;                                         // guarded by _lock
    URegularExpression *_compiled = nullptr;                // guarded by _lock
    std::vector<std::shared_ptr<FRLoggerChannel>> _delegates; // guarded by _lock
};

// The log call: filters the message by level and origin and, when it is wanted, formats it ("%@"
// and printf conversions, numbers in the C locale) and hands it with the file's name (the last
// component of `filePath`), the line and the thread's name ("%p" of its thread object when it has
// none) to every channel. Formatting and the thread's name come only after the filter. Never
// fails; a call made from inside a channel's delivery on the same thread is dropped with one line
// on standard error.
void _ferrowLog(std::int32_t level, std::uint32_t line, const char *filePath, const LogOrigin &origin,
                const QString &format, const QList<TLFormat::Argument> &arguments);

template <class... Args>
void ferrowLog(std::int32_t level, std::uint32_t line, const char *filePath, const LogOrigin &origin,
               const QString &format, const Args &...args)
{
    _ferrowLog(level, line, filePath, origin, format, QList<TLFormat::Argument>{TLFormat::Argument(args)...});
}

} // namespace ferrow

// Logs at `level` from the calling function, whose class and name (and whether it is static) make
// the message's origin: FERROW_LOG(0, QStringLiteral("copied %d files"), count).
#define FERROW_LOG(level, ...)                                                                                   \
    do {                                                                                                         \
        static const ::ferrow::LogOrigin ferrowOrigin_ = ::ferrow::LogOrigin::fromSignature(__PRETTY_FUNCTION__); \
        ::ferrow::ferrowLog((level), __LINE__, __FILE__, ferrowOrigin_, __VA_ARGS__);                             \
    } while (0)
