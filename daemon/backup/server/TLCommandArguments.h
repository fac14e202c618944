#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// The checks every argument of a daemon command passes on arrival, before anything acts on it.
// Commands come from clients of any uid, so each argument is distrusted: a plan identifier
// becomes a file name, a plan name a folder path in the destination tree, and every string or
// container must stay small enough that the daemon never copies or stores without bound.
//
// Each check answers nothing when the argument is acceptable, and otherwise the reason, naming
// the argument (`argName`, as the client's documentation names it) and quoting at most the start
// of its value with NUL, control characters and lone surrogates escaped, e.g.
// `plan identifier "../x": contains "/"`. The server sends that text with the bus's
// invalid-arguments error. Byte limits are in UTF-8, the form the strings take on the bus and on
// disk.
//
// Pure functions: stateless and thread-safe.
namespace TLCommandArguments {

inline constexpr qsizetype kMaxPlanIdBytes = 200;
inline constexpr qsizetype kMaxNameComponentBytes = 255;
inline constexpr qsizetype kMaxPathBytes = 4096;
inline constexpr qsizetype kMaxStringBytes = 1024;
inline constexpr qsizetype kMaxArrayElements = 100000;
inline constexpr qint64 kMaxMapBytes = 1 << 20;

// A plan identifier is one path component: the plan's catalogue file is "<id>.db". Not empty,
// no "/" and no NUL, neither "." nor "..", valid UTF-16 (so it has a UTF-8 form), at most
// kMaxPlanIdBytes. Spaces and letters of any script are allowed (identifiers embed volume
// names).
std::optional<QString> checkPlanId(const QString &argName, const QString &id);

// A plan name is "/"-separated components ("computer/user/category"), a relative path in the
// destination tree: no leading "/", each component not empty, neither "." nor "..", at most
// kMaxNameComponentBytes; no NUL, valid UTF-16, the whole at most kMaxPathBytes.
std::optional<QString> checkPlanName(const QString &argName, const QString &name);

// A path on this computer: absolute, no NUL, valid UTF-16, at most kMaxPathBytes.
std::optional<QString> checkLocalPath(const QString &argName, const QString &path);

// Any other string (request identifiers, keywords, user names, version identifiers): no NUL,
// valid UTF-16, at most kMaxStringBytes.
std::optional<QString> checkString(const QString &argName, const QString &s);

// An array of `count` elements: at most kMaxArrayElements.
std::optional<QString> checkArraySize(const QString &argName, qsizetype count);

// A map (a{sv}) whose estimated size (estimatedMapSize()) is at most kMaxMapBytes.
std::optional<QString> checkMapSize(const QString &argName, const QVariantMap &map);

// A list of paths: at most kMaxArrayElements, each a string that passes checkLocalPath (the
// reason names the element as `argName[index]`).
std::optional<QString> checkPaths(const QString &argName, const QVariantList &paths);

// A cheap estimate of a map's size in bytes: keys and strings by their UTF-8 length, byte arrays
// by their size, lists and maps by what they hold, anything else (numbers, booleans, dates) as 8.
// Counting stops at the first running total above `stopAbove`, which is returned; the
// remaining values are not visited. Recursion follows the nesting of the map, which the bus
// codec has bounded by the time a command sees it.
qint64 estimatedMapSize(const QVariantMap &map, qint64 stopAbove = kMaxMapBytes);

} // namespace TLCommandArguments
