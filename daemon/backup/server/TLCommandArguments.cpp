/*
 * Checks strings, paths, lists and maps given as arguments against rules of form and size. The
 * checks return nothing for an acceptable value and otherwise one line of text that names the
 * argument and the reason. Internal helpers work out the bare reason, and refusal() adds the name
 * and a quoted start of the value for strings. Nothing is stored between calls, so the checks can
 * be made in whatever order suits the caller.
 */
#include "daemon/backup/server/TLCommandArguments.h"

#include <QStringList>
#include <QStringView>

namespace TLCommandArguments {

namespace {

// How much of a refused value its reason quotes: enough to recognise it, never a whole
// megabyte sent back.
constexpr qsizetype kQuotedValueUnits = 64;

// The UTF-8 length of valid UTF-16 (a surrogate pair is 4 bytes, 2 for each half), counted
// without converting.
qsizetype utf8ByteCount(QStringView s)
{
    qsizetype bytes = 0;
    for (const QChar c : s) {
        const char16_t unit = c.unicode();
        // "aé€" followed by an emoji gives 1 + 2 + 3 + 4 = 10 bytes. Surrogates need their own
        // test, as their values lie above 0x800 and each half would otherwise count 3.
        if (unit < 0x80)
            bytes += 1;
        else if (unit < 0x800 || c.isSurrogate())
            bytes += 2;
        else
            bytes += 3;
    }
    return bytes;
}

// The width is a minimum: 1 with width 2 becomes 01, and longer numbers are not cut.
QString hexEscape(const QString &prefix, uint value, int width)
{
    return prefix % QString::number(value, 16).rightJustified(width, QLatin1Char('0'));
}

// The start of `value` between quotes, printable: NUL as \0, other control characters as \xNN,
// a lone surrogate as \uXXXX, quote and backslash escaped, "..." when cut.
QString quotedValue(QStringView value)
{
    QString quoted = QStringLiteral("\"");
    const qsizetype count = value.size();
    qsizetype i = 0;
    for (; i < count && i < kQuotedValueUnits; ++i) {
        const QChar c = value[i];
        const bool pairFollows = c.isHighSurrogate() && i + 1 < count && value[i + 1].isLowSurrogate();
        if (pairFollows) {
            // A pair that starts at the last permitted unit would be cut in half. Stopping here
            // leaves i below count, so the dots are still added.
            if (i + 1 >= kQuotedValueUnits)
                break;
            quoted += c;
            // Steps over the low half, which the next round would otherwise take for a lone
            // surrogate.
            quoted += value[++i];
        } else if (c.isSurrogate()) {
            quoted += hexEscape(QStringLiteral("\\u"), c.unicode(), 4);
        } else if (c.unicode() == 0) {
            quoted += QStringLiteral("\\0");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            quoted += hexEscape(QStringLiteral("\\x"), c.unicode(), 2);
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
            quoted += c;
        } else {
            quoted += c;
        }
    }
    // The limit counts units of the value, not of the quoted text: exactly 64 units get no dots,
    // even if escapes make the output longer.
    if (i < count)
        quoted += QStringLiteral("...");
    return quoted + QLatin1Char('"');
}

QString refusal(const QString &argName, QStringView value, const QString &reason)
{
    // For an argument named path with the value a/b this gives: path "a/b": is not an absolute
    // path.
    return argName % QLatin1Char(' ') % quotedValue(value) % QStringLiteral(": ") % reason;
}

QString tooLongReason(qsizetype bytes, qsizetype maxBytes)
{
    return QStringLiteral("is %1 bytes in UTF-8, at most %2").arg(bytes).arg(maxBytes);
}

// What every string argument must be: no NUL (the bus and the file system would cut it there),
// valid UTF-16 (a lone surrogate has no UTF-8 form), at most `maxBytes` in UTF-8.
std::optional<QString> stringProblem(QStringView s, qsizetype maxBytes)
{
    if (s.contains(QChar(u'\0')))
        return QStringLiteral("contains NUL");
    // Has to come before the byte count, which would give a lone surrogate 2 bytes although it has
    // no UTF-8 form.
    if (!s.isValidUtf16())
        return QStringLiteral("contains a lone surrogate (no UTF-8 form)");
    if (const qsizetype bytes = utf8ByteCount(s); bytes > maxBytes)
        return tooLongReason(bytes, maxBytes);
    return std::nullopt;
}

bool isDotOrDotDot(QStringView s)
{
    return s == u"." || s == u"..";
}

// A plan name's problem, or nothing; assumes the whole has passed stringProblem().
std::optional<QString> nameComponentsProblem(QStringView name)
{
    // Tested before splitting, since /a would otherwise be reported as having an empty component,
    // a less helpful reason.
    if (name.startsWith(u'/'))
        return QStringLiteral("starts with \"/\"");
    // split() keeps empty parts, so "a//b", "a/" and the empty name are all refused for an empty
    // component.
    for (const QStringView component : name.split(u'/')) {
        if (component.isEmpty())
            return QStringLiteral("has an empty component");
        if (isDotOrDotDot(component))
            return QStringLiteral("has the component ") % quotedValue(component);
        if (const qsizetype bytes = utf8ByteCount(component); bytes > kMaxNameComponentBytes)
            return QStringLiteral("has the component ") % quotedValue(component) % QLatin1Char(' ')
                   % tooLongReason(bytes, kMaxNameComponentBytes);
    }
    return std::nullopt;
}

// Looks at the text alone and does not ask the file system, so a path to nothing passes. The empty
// string gets through stringProblem() and is refused as not absolute.
std::optional<QString> localPathProblem(QStringView path)
{
    if (std::optional<QString> problem = stringProblem(path, kMaxPathBytes))
        return problem;
    if (!path.startsWith(u'/'))
        return QStringLiteral("is not an absolute path");
    return std::nullopt;
}

// Adds the estimated size of `value` to `total`; false once `total` is above `stopAbove`.
bool addEstimatedSize(const QVariant &value, qint64 stopAbove, qint64 &total);

// Calls addEstimatedSize() for the values, which comes back here for nested maps; the declaration
// above makes that possible. Keys count towards the total too.
bool addEstimatedMapSize(const QVariantMap &map, qint64 stopAbove, qint64 &total)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        total += utf8ByteCount(it.key());
        if (total > stopAbove || !addEstimatedSize(it.value(), stopAbove, total))
            return false;
    }
    return true;
}

bool addEstimatedSize(const QVariant &value, qint64 stopAbove, qint64 &total)
{
    // Each case matches the stored type exactly, which is what makes the cast of constData() valid
    // and lets the value be measured without a copy.
    switch (value.typeId()) {
    case QMetaType::QString:
        total += utf8ByteCount(*static_cast<const QString *>(value.constData()));
        break;
    case QMetaType::QByteArray:
        total += static_cast<const QByteArray *>(value.constData())->size();
        break;
    case QMetaType::QStringList:
        for (const QString &s : *static_cast<const QStringList *>(value.constData())) {
            total += utf8ByteCount(s);
            // Checked inside the loop so that a very long list is left soon after passing the
            // limit, not measured to its end.
            if (total > stopAbove)
                return false;
        }
        break;
    case QMetaType::QVariantList:
        for (const QVariant &element : *static_cast<const QVariantList *>(value.constData())) {
            if (!addEstimatedSize(element, stopAbove, total))
                return false;
        }
        break;
    case QMetaType::QVariantMap:
        return addEstimatedMapSize(*static_cast<const QVariantMap *>(value.constData()), stopAbove, total);
    default:
        // Types not listed above count a flat 8 bytes, whatever they really take up.
        total += 8;
        break;
    }
    return total <= stopAbove;
}

} // namespace

std::optional<QString> checkPlanId(const QString &argName, const QString &id)
{
    std::optional<QString> reason;
    // The first rule that fails gives the reason. Emptiness is tested here because stringProblem()
    // accepts an empty string.
    if (id.isEmpty())
        reason = QStringLiteral("is empty");
    else if (id.contains(QLatin1Char('/')))
        reason = QStringLiteral("contains \"/\"");
    else if (isDotOrDotDot(id))
        reason = QStringLiteral("is not a file name");
    else
        reason = stringProblem(id, kMaxPlanIdBytes);
    if (!reason)
        return std::nullopt;
    return refusal(argName, id, *reason);
}

std::optional<QString> checkPlanName(const QString &argName, const QString &name)
{
    // The whole name goes first, because the component check relies on valid UTF-16. Unlike an id,
    // a name may contain slashes: Work/Letters passes.
    std::optional<QString> reason = stringProblem(name, kMaxPathBytes);
    if (!reason)
        reason = nameComponentsProblem(name);
    if (!reason)
        return std::nullopt;
    return refusal(argName, name, *reason);
}

std::optional<QString> checkLocalPath(const QString &argName, const QString &path)
{
    const std::optional<QString> reason = localPathProblem(path);
    if (!reason)
        return std::nullopt;
    return refusal(argName, path, *reason);
}

std::optional<QString> checkString(const QString &argName, const QString &s)
{
    const std::optional<QString> reason = stringProblem(s, kMaxStringBytes);
    if (!reason)
        return std::nullopt;
    return refusal(argName, s, *reason);
}

std::optional<QString> checkArraySize(const QString &argName, qsizetype count)
{
    if (count <= kMaxArrayElements)
        return std::nullopt;
    // arg() binds tighter than %, so it fills in the literal alone and a "%1" inside argName stays
    // as it is.
    return argName % QStringLiteral(": %1 elements, at most %2").arg(count).arg(kMaxArrayElements);
}

std::optional<QString> checkMapSize(const QString &argName, const QVariantMap &map)
{
    // The limit is also the stopping point, so a huge map is walked just until it is exceeded. The
    // message gives the limit because the full size is not known.
    if (estimatedMapSize(map, kMaxMapBytes) <= kMaxMapBytes)
        return std::nullopt;
    return argName % QStringLiteral(": larger than %1 bytes").arg(kMaxMapBytes);
}

std::optional<QString> checkPaths(const QString &argName, const QVariantList &paths)
{
    // Comes before the loop, so an overlong list is refused without looking at its elements.
    if (std::optional<QString> error = checkArraySize(argName, paths.size()))
        return error;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QVariant &element = paths[i];
        const bool isString = element.typeId() == QMetaType::QString;
        // A null pointer marks an element of another type. A number is refused and not converted
        // to text, so 5 does not become the path "5".
        const QString *path = isString ? static_cast<const QString *>(element.constData()) : nullptr;
        const std::optional<QString> reason = path ? localPathProblem(*path) : std::nullopt;
        if (path && !reason)
            continue;
        // The position is part of the name, as in paths[2], and the first bad element ends the
        // check.
        const QString elementName = argName % QLatin1Char('[') % QString::number(i) % QLatin1Char(']');
        if (!path)
            return elementName % QStringLiteral(": is not a string");
        return refusal(elementName, *path, *reason);
    }
    return std::nullopt;
}

// Exact up to stopAbove; beyond it the result says no more than that the limit was passed. With
// stopAbove 10, {"a": "hello", "b": 1} counts 1 + 5 + 1 + 8 = 15.
qint64 estimatedMapSize(const QVariantMap &map, qint64 stopAbove)
{
    qint64 total = 0;
    addEstimatedMapSize(map, stopAbove, total);
    return total;
}

} // namespace TLCommandArguments
