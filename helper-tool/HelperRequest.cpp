/*
 * Validates a start or stop request and translates it into systemctl arguments. Both ways in end
 * in fromCommand: the property-list form first proves the shape of the dictionary, then hands over
 * its two strings. The unit comes out of a fixed table and never from the request's own text, so
 * the label serves only as a lookup key. toPropertyList goes the other way and leaves the unit
 * out, so a receiver has to derive it again.
 */
#include "helper-tool/HelperRequest.h"

#include <QMetaType>

namespace helpertool {

namespace {

struct AllowedJob {
    const char *label;
    const char *unit;
};

// The only jobs the tool starts and stops: the backup daemon.
constexpr AllowedJob kAllowedJobs[] = {
    {"com.Halvorn.HVKestroveD", "hvkestroved.service"},
};

// Stores the text only if the caller passed somewhere to put it. The answer is always false; the
// callers here ignore it and return nullopt themselves.
bool failRequest(QString *reason, const QString &text)
{
    if (reason)
        *reason = text;
    return false;
}

// The ".." test matches anywhere in the label, so "a..b" is refused as well as "..".
bool isPlainLabel(const QString &label)
{
    return !label.isEmpty() && !label.contains(u'/') && !label.contains(QLatin1String(".."));
}

} // namespace

QString unitForLabel(const QString &label)
{
    // The comparison is exact and case-sensitive. fromCommand takes the null string at the end as
    // "not allowed", so every table entry needs a non-empty unit.
    for (const AllowedJob &job : kAllowedJobs) {
        if (label == QLatin1String(job.label))
            return QString::fromLatin1(job.unit);
    }
    return QString();
}

std::optional<HelperRequest> HelperRequest::fromPropertyList(const QVariant &request, QString *reason)
{
    if (request.typeId() != QMetaType::QVariantMap) {
        failRequest(reason, QStringLiteral("the request is not a dictionary"));
        return std::nullopt;
    }
    const QVariantMap map = request.toMap();
    const QString commandKey = QString::fromLatin1(kCommandNameKey);
    const QString labelKey = QString::fromLatin1(kDaemonPListKey);
    // Two entries with both keys present leave no room for a third, so an unknown extra key is
    // refused rather than ignored.
    if (map.size() != 2 || !map.contains(commandKey) || !map.contains(labelKey)) {
        failRequest(reason, QStringLiteral("the request must hold exactly \"CommandName\" and \"DaemonPList\""));
        return std::nullopt;
    }
    const QVariant command = map.value(commandKey);
    const QVariant label = map.value(labelKey);
    // The stored type is tested because toString() would also convert other kinds, such as a
    // number, into text.
    if (command.typeId() != QMetaType::QString || label.typeId() != QMetaType::QString) {
        failRequest(reason, QStringLiteral("\"CommandName\" and \"DaemonPList\" must be strings"));
        return std::nullopt;
    }
    return fromCommand(command.toString(), label.toString(), reason);
}

std::optional<HelperRequest> HelperRequest::fromCommand(const QString &command, const QString &label, QString *reason)
{
    if (!isPlainLabel(label)) {
        failRequest(reason, QStringLiteral("the job label is empty or holds \"/\" or \"..\""));
        return std::nullopt;
    }
    HelperRequest request;
    if (command == QLatin1String("load")) {
        request.command = HelperCommand::Load;
    } else if (command == QLatin1String("unload")) {
        request.command = HelperCommand::Unload;
    } else {
        failRequest(reason, QStringLiteral("the command is neither \"load\" nor \"unload\""));
        return std::nullopt;
    }
    request.unit = unitForLabel(label);
    if (request.unit.isEmpty()) {
        failRequest(reason, QStringLiteral("the job label is not one this tool may start or stop"));
        return std::nullopt;
    }
    // Set last, so a returned request always has command, unit and label filled in together.
    request.label = label;
    return request;
}

QVariantMap HelperRequest::toPropertyList() const
{
    return QVariantMap{{QString::fromLatin1(kCommandNameKey), commandName()},
                       {QString::fromLatin1(kDaemonPListKey), label}};
}

QString HelperRequest::commandName() const
{
    return command == HelperCommand::Load ? QStringLiteral("load") : QStringLiteral("unload");
}

std::vector<QStringList> HelperRequest::systemctlRuns() const
{
    // "--" ends the options, so no unit name could ever be read as one.
    if (command == HelperCommand::Load)
        return {{QStringLiteral("daemon-reload")}, {QStringLiteral("start"), QStringLiteral("--"), unit}};
    return {{QStringLiteral("stop"), QStringLiteral("--"), unit}};
}

} // namespace helpertool
