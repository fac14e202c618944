/*
 * Builds and splits the names of stored file versions, recognises names reserved for the engine,
 * and filters a plan's renaming mappings. Writing and reading a version name use the same split at
 * the extension, so versionStampOf() can undo versionFileName() when given the same fileName. The
 * mapping filter tests each component of a stored path with isEngineName() and checks each entry
 * against those already accepted, so its result depends on visiting parents first. No state is
 * kept between calls.
 */
#include "engine/model/plans/TLBackupTreeNames.h"

#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/PathAlgebra.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace TLBackupTreeNames {

QString versionFileName(const QString &fileName, const QString &stamp)
{
    const QString dated = u'@' + stamp;
    const QString extension = platform::path::pathExtension(fileName);
    if (extension.isEmpty())
        return fileName + dated;
    return platform::path::stringByDeletingPathExtension(fileName) + dated + u'.' + extension;
}

QString versionBaseOf(const QString &fileName)
{
    return platform::path::pathExtension(fileName).isEmpty() ? fileName : platform::path::stringByDeletingPathExtension(fileName);
}

QString versionStampOf(const QString &candidate, const QString &fileName)
{
    const QString extension = platform::path::pathExtension(fileName);
    const QString base = versionBaseOf(fileName);
    const QString suffix = extension.isEmpty() ? QString() : u'.' + extension;
    const qsizetype stampLength = candidate.size() - base.size() - 1 - suffix.size();
    // The length test must come first: a positive length means the candidate is longer than the
    // base, so at() stays in range, and that base and suffix cannot overlap.
    if (stampLength <= 0 || !candidate.startsWith(base) || candidate.at(base.size()) != u'@' ||
        !candidate.endsWith(suffix))
        return QString();
    return candidate.mid(base.size() + 1, stampLength);
}

bool isEngineName(const QString &name)
{
    return name == NSCommonTolvaneLocations::tolvanePennantSettingsFileName() ||
           (name.startsWith(kMetaContentFilePrefix) && name.endsWith(QLatin1StringView(".plist"))) ||
           name == kRightsProbeName || name.startsWith(kProbeFolderPrefix) ||
           name.startsWith(QLatin1StringView(".tlcopy-")) || name.startsWith(QLatin1StringView(".tlfile-"));
}

namespace {

// The components of an absolute path of plain names; none for anything else.
std::optional<QStringList> plainComponents(const QString &path)
{
    if (!path.startsWith(u'/') || path.size() < 2)
        return std::nullopt;
    // split() keeps empty parts, so a doubled or trailing slash ("/a//b", "/a/") shows up as an
    // empty component and rejects the path.
    const QStringList parts = path.mid(1).split(u'/');
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1StringView(".") || part == QLatin1StringView("..") || part.contains(QChar(0)))
            return std::nullopt;
    return parts;
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    // A slash at index 0 gives the root, so "/a" has the parent "/" and not an empty string.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

QMap<QString, QString> acceptedRenamingMappings(const QVariantMap &mappings)
{
    QMap<QString, QString> accepted;
    QHash<QString, QString> holders;
    // The map iterates in ascending key order, and a parent path is a prefix of its children's, so
    // the parent's entry is settled before theirs are looked at.
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            continue;
        const QString value = it.value().toString();
        const std::optional<QStringList> source = plainComponents(it.key());
        const std::optional<QStringList> stored = plainComponents(value);
        if (!source || !stored || stored->size() != source->size())
            continue;
        if (std::any_of(stored->cbegin(), stored->cend(), [](const QString &name) { return isEngineName(name); }))
            continue;
        const QString sourceParent = parentPath(it.key());
        // With "/a" accepted as "/b", the key "/a/c" may map to "/b/d" but not to "/a/d". A parent
        // without an accepted entry stands for itself, which also drops children that relied on a
        // rejected parent mapping.
        if (parentPath(value) != accepted.value(sourceParent, sourceParent))
            continue;
        // When two keys claim one stored path, the earlier in key order keeps it.
        if (holders.contains(value))
            continue;
        accepted.insert(it.key(), value);
        holders.insert(value, it.key());
    }
    return accepted;
}

} // namespace TLBackupTreeNames
