#include "engine/model/plans/TLBackupTreeNames.h"

#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/PathAlgebra.h"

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

} // namespace TLBackupTreeNames
