/*
 * Filters log calls by a silence expression and delivers those that pass to the registered
 * channels. _ferrowLog takes the logger's lock, asks isVerboseForObject about the origin and
 * level, and only then formats the message and calls logMessage, all under that one lock. The lock
 * is a plain std::mutex, so code running inside a delivery must not take it again; tDelivering
 * marks such a thread so that a nested log call is dropped.
 */
#include "logkit/FRLogger.h"

#include "logkit/ThreadDictionary.h"

#include <unicode/uregex.h>

#include <cstdio>
#include <exception>

namespace ferrow {

namespace {

// Steps of ICU's match engine a silence match may take (on the order of milliseconds): a pattern
// that backtracks without end must not hold every logging thread.
constexpr int32_t kMatchTimeLimit = 20;

// Set while this thread delivers a message to the channels.
thread_local bool tDelivering = false;

// lastIndexOf answers −1 when there is no slash, so mid(0) keeps the whole text: "src/a.cpp" and
// "a.cpp" both give "a.cpp". A null path gives an empty name.
QString fileNameOf(const char *filePath)
{
    const QString path = QString::fromUtf8(filePath ? filePath : "");
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The last identifier before `end` in `text` (skipping template arguments), and where it starts.
QString lastIdentifier(const QString &text, qsizetype end, qsizetype *start)
{
    qsizetype i = end;
    int depth = 0;
    // Walks backwards, counting angle brackets so that characters inside template arguments do not
    // end the name. In "ns::Box<int>" the '>' raises the depth to 1, the '<' brings it back to 0
    // and the ':' before "Box" stops the walk; the cut at '<' below leaves "Box".
    while (i > 0) {
        const QChar c = text.at(i - 1);
        if (c == QLatin1Char('>')) {
            ++depth;
        } else if (c == QLatin1Char('<')) {
            --depth;
        } else if (depth == 0 && !(c.isLetterOrNumber() || c == QLatin1Char('_'))) {
            break;
        }
        --i;
    }
    *start = i;
    QString name = text.mid(i, end - i);
    const qsizetype angle = name.indexOf(QLatin1Char('<'));
    return angle >= 0 ? name.left(angle) : name;
}

} // namespace

LogOrigin LogOrigin::fromSignature(const char *signature)
{
    LogOrigin origin;
    QString text = QString::fromUtf8(signature ? signature : "");
    // clang names an anonymous namespace "(anonymous namespace)", GCC "{anonymous}": the
    // parenthesis must not be taken for the parameter list's.
    text.replace(QLatin1String("(anonymous namespace)"), QLatin1String("{anonymous}"));
    // The parameter list begins at the first parenthesis after the name ("operator()" aside).
    qsizetype open = text.indexOf(QLatin1Char('('));
    if (open < 0)
        open = text.size();
    qsizetype nameStart = 0;
    origin.selector = lastIdentifier(text, open, &nameStart);
    // Only a name directly preceded by "::" gets a class part. "static void
    // ns::Box<int>::fill(int)" gives selector "fill", class "Box" and isClassLevel true; "int
    // main()" leaves the class name empty.
    if (nameStart >= 2 && text.mid(nameStart - 2, 2) == QLatin1String("::")) {
        qsizetype classStart = 0;
        origin.className = lastIdentifier(text, nameStart - 2, &classStart);
    }
    origin.isClassLevel = text.startsWith(QLatin1String("static "));
    return origin;
}

QString levelName(std::int32_t level)
{
    switch (level) {
    case 0: return QStringLiteral("Debug");
    case 1: return QStringLiteral("Info");
    case 2: return QStringLiteral("Warning");
    case 3: return QStringLiteral("Error");
    default: return QStringLiteral("?");
    }
}

FRLogger &FRLogger::instance()
{
    static FRLogger *logger = new FRLogger(); // never destroyed: threads may log while the process ends
    return *logger;
}

FRLogger::FRLogger() = default;

FRLogger::~FRLogger()
{
    if (_compiled)
        uregex_close(_compiled);
}

// Builds the new expression completely before touching the old one, so a failure leaves _compiled
// and _regEx a matching pair. An empty expression leaves the compiled pointer null, which
// isVerboseForObject takes as no filter. Callers hold _lock.
bool FRLogger::compile(const QString &expression)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    URegularExpression *compiled = nullptr;
    if (!expression.isEmpty()) {
        compiled = uregex_open(reinterpret_cast<const UChar *>(expression.utf16()), int32_t(expression.size()), 0,
                               &parseError, &status);
        if (U_SUCCESS(status))
            uregex_setTimeLimit(compiled, kMatchTimeLimit, &status);
        if (U_FAILURE(status)) {
            if (compiled)
                uregex_close(compiled);
            std::fprintf(stderr, "FRLogger: refused the silence rule: the expression does not compile (%s at offset %d)\n",
                         u_errorName(status), int(parseError.offset));
            return false;
        }
    }
    if (_compiled)
        uregex_close(_compiled);
    _compiled = compiled;
    _regEx = expression;
    return true;
}

bool FRLogger::isVerboseForObject(const LogOrigin &origin, std::int32_t level)
{
    if (!_compiled)
        return true;
    // The level goes in as a number, not a name: level 2 with FRThread and start gives
    // "2~FRThread~start".
    const QString key = QString::number(level) + QLatin1Char('~') + origin.className + QLatin1Char('~') + origin.selector;
    UErrorCode status = U_ZERO_ERROR;
    // ICU keeps a pointer to the text instead of copying it, so key has to live until the find is
    // done. If this call fails, the find returns at once with the same status.
    uregex_setText(_compiled, reinterpret_cast<const UChar *>(key.utf16()), int32_t(key.size()), &status);
    const bool matched = uregex_find(_compiled, 0, &status);
    // A match that ran out of time (or failed otherwise) silences nothing.
    return U_FAILURE(status) || !matched;
}

void FRLogger::logMessage(const QString &message, const QString &fileName, std::uint32_t lineNumber,
                          const LogOrigin &origin, const QString &threadName, std::int32_t level)
{
    for (const std::shared_ptr<FRLoggerChannel> &channel : _delegates) {
        try {
            channel->logMessage(message, fileName, lineNumber, origin, threadName, level);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "FRLogger: a log channel failed: %s\n", e.what());
        } catch (...) {
            std::fputs("FRLogger: a log channel failed\n", stderr);
        }
    }
}

bool FRLogger::addSilentClassName(const QString &classPattern, const QString &selectorPattern, std::int32_t level)
{
    const QString classPart = classPattern.isEmpty() ? QStringLiteral(".*") : classPattern;
    const QString selectorPart = selectorPattern.isEmpty() ? QStringLiteral(".*") : selectorPattern;
    std::lock_guard<std::mutex> hold(_lock);
    QString expression = _regEx;
    if (!expression.isEmpty())
        expression += QLatin1Char('|');
    // Each pattern stands in its own group, so an alternation stays within its field: level 1,
    // class "A|B" and an empty selector give "(^1~(A|B)~(.*)$)". One arg() call fills in both
    // patterns, so a "%3" inside the class pattern is not replaced by the selector.
    expression += QStringLiteral("(^%1~(%2)~(%3)$)").arg(level).arg(classPart, selectorPart);
    return compile(expression);
}

void FRLogger::clearConfiguration()
{
    std::lock_guard<std::mutex> hold(_lock);
    compile(QString());
}

QString FRLogger::regEx() const
{
    std::lock_guard<std::mutex> hold(_lock);
    return _regEx;
}

// A null channel is ignored. One added twice receives each message twice, and a single
// removeChannel takes out both entries.
void FRLogger::addChannel(std::shared_ptr<FRLoggerChannel> channel)
{
    if (!channel)
        return;
    std::lock_guard<std::mutex> hold(_lock);
    _delegates.push_back(std::move(channel));
}

// Delivery holds the same lock, so once this returns the channel is in no delivery and gets
// nothing more unless it is added again.
void FRLogger::removeChannel(const std::shared_ptr<FRLoggerChannel> &channel)
{
    std::lock_guard<std::mutex> hold(_lock);
    std::erase(_delegates, channel);
}

void FRLogger::removeAllChannels()
{
    std::lock_guard<std::mutex> hold(_lock);
    _delegates.clear();
}

void _ferrowLog(std::int32_t level, std::uint32_t line, const char *filePath, const LogOrigin &origin,
                const QString &format, const QList<TLFormat::Argument> &arguments)
{
    if (tDelivering) {
        // The logger's lock is held by this very thread: waiting for it would never end.
        std::fputs("FRLogger: dropped a message logged from inside a log channel\n", stderr);
        return;
    }
    try {
        FRLogger &logger = FRLogger::instance();
        const QString fileName = fileNameOf(filePath);
        std::lock_guard<std::mutex> hold(logger.stateLock());
        if (!logger.isVerboseForObject(origin, level))
            return;
        const QString message = TLFormat::formatArguments(format, arguments);
        QString threadName = currentThreadName();
        if (threadName.isEmpty())
            threadName = TLFormat::format(QStringLiteral("%p"), ThreadDictionary::current()->threadObject());
        // Raised only around the delivery and lowered in the catch as well; left set, it would
        // make this thread drop its later log calls.
        tDelivering = true;
        logger.logMessage(message, fileName, line, origin, threadName, level);
        tDelivering = false;
    } catch (...) {
        tDelivering = false;
        std::fputs("FRLogger: a log call failed\n", stderr);
    }
}

} // namespace ferrow
