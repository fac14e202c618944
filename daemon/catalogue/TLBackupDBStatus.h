#pragma once

#include <QLatin1StringView>
#include <QString>

#include <exception>

// Exception names of the catalogue store.
inline constexpr QLatin1StringView kTLBackupDBManagerException{"TLBackupDBManagerException"};
inline constexpr QLatin1StringView kTLFailedTransfersTableException{"TLFailedTransfersTableException"};

// How one public operation of the catalogue manager ended: success, or the name and reason of
// the exception that made it fail (the same texts the error log shows). The manager logs and
// rolls back every failure itself; the status lets a caller tell a failure from an empty answer.
// A cheap value type.
class TLBackupDBStatus {
public:
    // Success.
    TLBackupDBStatus() = default;
    TLBackupDBStatus(const QString &name, const QString &reason) : _failed(true), _name(name), _reason(reason) {}

    // The status of a caught exception: a TLException gives its name and reason, another
    // std::exception its type and what(), anything else "unknown exception".
    static TLBackupDBStatus fromException(std::exception_ptr exception);

    bool ok() const { return !_failed; }
    // The exception name; empty on success.
    const QString &name() const { return _name; }
    // The exception reason; empty on success.
    const QString &reason() const { return _reason; }
    // "<name>: <reason>", or an empty string on success.
    QString toString() const;

private:
    bool _failed = false;
    QString _name;
    QString _reason;
};
