#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

// A request to the helper tool: start ("load") or stop ("unload") one of the suite's systemd
// units, named by its job label. As a property list it is the dictionary
// {"CommandName": "load" | "unload", "DaemonPList": label}, and nothing else.
//
// The same checks run in the client before it asks anybody for a password and in the tool
// before it does anything: a request that will be refused never prompts a person.
namespace helpertool {

inline constexpr char kCommandNameKey[] = "CommandName";
inline constexpr char kDaemonPListKey[] = "DaemonPList";

enum class HelperCommand { Load, Unload };

struct HelperRequest {
    HelperCommand command = HelperCommand::Load;
    QString label;  // the job's label, e.g. "com.Halvorn.HVKestroveD"
    QString unit;   // its systemd unit, e.g. "hvkestroved.service"

    // The checked request: a dictionary holding exactly the two keys, both strings; the command
    // "load" or "unload"; the label not empty, without "/" or "..", and on the list of jobs the
    // tool may touch. nullopt with the reason otherwise (the reason never quotes the values).
    static std::optional<HelperRequest> fromPropertyList(const QVariant &request, QString *reason = nullptr);
    // The same checks for a command name and label given apart.
    static std::optional<HelperRequest> fromCommand(const QString &command, const QString &label,
                                                    QString *reason = nullptr);

    QVariantMap toPropertyList() const;
    QString commandName() const;

    // The systemctl argument vectors that carry the request out, in order: "load" reloads the
    // unit files (so a changed unit is read again) and starts the unit; "unload" stops it.
    // Enabling the unit at boot is left to the installation.
    std::vector<QStringList> systemctlRuns() const;
};

// The unit of an allowed job label; a null string for any other label.
QString unitForLabel(const QString &label);

} // namespace helpertool
