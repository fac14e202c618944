#pragma once

#include "engine/model/plans/TLPersistentBackupPlanInfo.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class TLDeviceFileManagement;

// The plan-settings file found in a plan folder on a destination, read as outside input: whoever
// wrote the destination may have written it. Everything that takes settings from a destination
// (the destination query, a plan's connection and start, registering a plan that reattaches a
// backup, the reattach itself) reads them here.
//
// read() refuses the file whole, logging an error line with the reason, when it is larger than
// kMaxFileBytes, is not a property-list dictionary, or when any of these fails:
//   "MaxFilenameLength"          -2, -1 or 1 to 1024 (as written: a 32-bit pattern);
//   "InvalidFilenameCharacters"  a string of at most 64 characters;
//   "Snapshots"                  an array of dates;
//   "PasswordKeyDerivation"      a dictionary TLPasswordKeyDerivation::fromDictionary accepts;
//   "RenamingMappings"           a dictionary whose every entry is one a plan takes when it reads
//                                its mappings back (TLDestinationNameMapping::setRenamingMappings:
//                                plain components, none an engine name, parents consistent,
//                                no value held twice);
//   the filters                  rebuilt without error.
// A refused file changes nothing: the caller keeps its own values.
//
// Thread-safe (no state).
namespace TLDestinationPlanSettings {

inline constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
inline constexpr qsizetype kMaxInvalidCharacters = 64;
inline constexpr qint32 kMaxFilenameLengthLimit = 1024;

// The settings file of the folder `folder` ("/" is the file manager's root), checked. Nothing
// (and *reason set, the error line logged) when it is missing or refused.
std::optional<TLPersistentBackupPlanInfo> read(const TLDeviceFileManagement &fileManager, const QString &folder,
                                               QString *reason = nullptr);

// The same checks on a settings dictionary; an empty string when it passes, else the reason.
QString check(const QVariantMap &settings);

// A device dictionary for a plan found on the destination described by `queried`: from the
// settings file only "instanceId", "keepUpVersions", "numberOfVersions" and "isSecure"; the
// destination's identity ("classId", "destinationDirectory", "mountPath", "deviceGUID", the host
// and account keys, the creator ids) from `queried`; no credential.
QVariantMap foundDeviceInfo(const QVariantMap &queried, const QVariantMap &fromFile);

} // namespace TLDestinationPlanSettings
