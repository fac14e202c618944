/*
 * Turns a numeric drive code into a notice and passes it to whichever Notifier the caller
 * supplies. Notify picks the suffix, message and level by code, writes a log line, then calls
 * show; LogNotifier writes the notice to the log.
 */
#include "drive-service/devices/Notifier.h"

#include "platform/core/Logger.h"

#include <QCoreApplication>

namespace hvdm {

namespace {

// The key has to match the translated source text exactly, leading space and full stop included,
// or the English is shown.
QString notifierString(const char *key) { return QCoreApplication::translate("Notifier", key); }

} // namespace

void Notify(Notifier &notifier, const QString &name, int code)
{
    const char *suffix = nullptr;
    const char *message = nullptr;
    Notifier::Level level = Notifier::Level::Caution;
    switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7:
    case 9:
        suffix = " has a problem.";
        message = "Run HV Mirrorhold for more details and contact technical support for help.";
        // Code 5 alone in this group stays a caution.
        level = code == 5 ? Notifier::Level::Caution : Notifier::Level::Stop;
        break;
    case 32:
        suffix = " is in use and cannot be powered off.";
        message = "Try quitting applications and try again.";
        break;
    case 48:
        suffix = " has become too hot and will automatically shut itself down in less than 4 minutes if it does not "
                 "cool sufficiently.";
        message = "Please safely remove your drive as soon as possible.";
        level = Notifier::Level::Stop;
        break;
    // An unlisted code such as 0 or 6 leaves before the log line, so suffix and message are set
    // whenever the code below runs.
    default:
        return;
    }
    KLOG_WARN(QStringLiteral("HVDriveManager received non-zero Array Status: %1, on Drive '%2'").arg(code).arg(name));
    notifier.show(name + notifierString(suffix), notifierString(message), level);
}

void LogNotifier::show(const QString &header, const QString &message, Level level)
{
    KLOG_WARN(QStringLiteral("Notice (%1): %2 %3").arg(level == Level::Stop ? QStringLiteral("stop") : QStringLiteral("caution"), header, message));
}

} // namespace hvdm
