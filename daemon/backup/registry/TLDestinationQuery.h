#pragma once

#include "engine/model/plans/TLBackupDestinationInfo.h"

#include <QString>
#include <QVariantMap>

// The daemon's destination query: what a destination described by a device dictionary holds
// before a plan is attached to it. A temporary device is made from the dictionary
// (TLDevicesFactory, connect) and asked for its disk space, the creator's
// permissions and the plan-settings files found on it; the device is disconnected and dropped
// before the answer is returned.
//
// Where plans are looked for (all through the device's file manager, which opens every path
// one component at a time without following links; "/" is the destination directory):
//  - with a plan identifier, only the folder "/<planId>";
//  - without, every folder at "/".
// A candidate folder holding the plan-settings file gives one plan; a candidate named
// "Tolvane" that holds none gives one plan for each folder directly inside it that holds one.
// Names that are empty, "." or "..", or hold a "/", are skipped.
//
// Each plan found is a new definition (TLBackupPlanInfo) with a freshly generated identifier,
// filled from its settings file (TLPersistentBackupPlanInfo), read through the plans' checked
// reader (TLDestinationPlanSettings); a file it refuses is skipped (logged). The plan is named by
// the folder it lies in. Its device dictionary is made from the queried one
// (TLDestinationPlanSettings::foundDeviceInfo): the destination's identity and account from the
// query, only the instance, the version settings and the secure mark from the file, and no
// credential, so a settings file planted on a shared volume never brings a password or token into
// the answer. "doNotUseTolvanePathComponent" says whether the folder lies outside "Tolvane".
//
// The answer: not connected (and no plan list) when there is no device for the dictionary or
// it does not connect (logged at warning level with the dictionary masked), or when anything
// raises (logged as "Exception caught. ..."); otherwise connected, the disk space when the
// file manager gives it, the creator permissions and the plan list (empty when nothing was
// found). Never raises.
//
// Thread-safety: no shared state of its own; runs on any thread that may make a device (a
// mounted-volume device follows its disk events on the thread that made it, and this one
// lives only for the call).
class TLDestinationQuery {
public:
    TLDestinationQuery() = delete;

    // Where the temporary device's credentials come from: a registered plan's own dictionary may
    // take them from the keychain; a dictionary a client sent is used as it stands, so that naming
    // another destination's "instanceId" does not log in with its credentials.
    enum class Credentials { AsGiven, FromKeychain };

    // planId: the plan to look for; empty for every plan on the destination.
    static TLBackupDestinationInfo queryBackupDestination(const QVariantMap &deviceInfo, const QString &planId,
                                                          Credentials credentials = Credentials::AsGiven);
};
