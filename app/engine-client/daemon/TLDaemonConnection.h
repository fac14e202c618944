#pragma once

#include "engine/model/plans/TLBackupPlanInfo.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

class TLDaemonCommandsClient;

// The daemon's commands as the application calls them, typed: answers are decoded to
// TLBackupPlanInfo and TLBackupPlanProperties from their coder forms.
//
// Errors: the daemon's refusals (NotReady, UnknownBackupPlan, InvalidArgs, AccessDenied, Failed)
// give the empty answer of the call's kind (no list, no object, NO); the last three are logged.
// No answer within kQueryTimeoutMs, or a lost connection, raises TLException in the caller
// (kTLDaemonCommandsClientException); so does a one-way command that cannot be sent. One-way
// commands return at once. Control commands (enableThrottling, resume of every plan) act on every
// user's backups: the daemon may ask polkit, which may ask the person, so they wait for the
// daemon's answer up to the client's authorisation bound (TLDaemonCommandsClient::
// kAuthorizationTimeoutMs) instead of kQueryTimeoutMs; a refusal is logged and does nothing.
// Main thread; the client must outlive the connection object.
class TLDaemonConnection {
public:
    static constexpr int kQueryTimeoutMs = 5000;

    explicit TLDaemonConnection(const TLDaemonCommandsClient &client) : _client(client) {}
    TLDaemonConnection(const TLDaemonConnection &) = delete;
    TLDaemonConnection &operator=(const TLDaemonConnection &) = delete;

    bool isInitializationDone() const;
    // The daemon's global pause is complete (false while a pause or a resume is under way).
    bool isPaused() const;
    // Whether that plan is paused.
    bool isPaused(const QString &planId) const;
    // Every plan the caller may see (root: every user's), in the daemon's order.
    QList<TLBackupPlanInfo> registeredBackupPlans() const;
    std::optional<TLBackupPlanInfo> backupPlanInfoForId(const QString &planId) const;
    std::optional<TLBackupPlanProperties> backupPlanPropertiesForId(const QString &planId) const;
    // The live properties of every plan the caller may see, by identifier (one call).
    QMap<QString, TLBackupPlanProperties> allBackupPlanProperties() const;

    void addBackupPlan(const TLBackupPlanInfo &info) const;
    void removeBackupPlan(const QString &planId) const;
    void modifyBackupPlan(const TLBackupPlanInfo &info, bool changeSettings) const;
    void pause(const QString &planId) const;
    void resume(const QString &planId) const;
    // Control commands: every plan's throttling on or off; every plan resumed while the daemon is
    // globally paused (ignored otherwise). False when the daemon refused (logged).
    bool enableThrottling(bool enable) const;
    bool resume() const;
    // Control command: every plan paused (the daemon posts pausedNotification when done). False
    // when the daemon refused (logged).
    bool pauseAll() const;
    // The settings of a user; the empty settings (that uid, no auto delete) on a refusal.
    TLGlobalSettingsInfo queryGlobalSettings(quint32 uid) const;
    // One-way: stores them; the daemon posts globalSettingsUpdatedNotification.
    void updateGlobalSettings(const TLGlobalSettingsInfo &settings) const;

    // Told of every one-way command as it is sent: its bus member ("pause_") and arguments.
    using CommandObserver = std::function<void(const QString &member, const QVariantList &arguments)>;
    void setCommandObserver(CommandObserver observer) { _observer = std::move(observer); }
    // How many queries (calls with an answer) this connection has made.
    quint64 queryCount() const { return _queries; }

private:
    // The answer, or an invalid value after a refusal; raises on a transport error.
    QVariant query(const QString &member, const QVariantList &arguments) const;
    // False when the daemon refused (logged); raises on a transport error.
    bool command(const QString &member, const QVariantList &arguments, int timeoutMs = kQueryTimeoutMs) const;

    const TLDaemonCommandsClient &_client;
    CommandObserver _observer;
    mutable quint64 _queries = 0;
};
