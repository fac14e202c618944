/*
 * Fills a home-directory filter's exclusion list with the standard category folders when the
 * filter is built. The base constructor runs first, so exclusions read from a dictionary or coder
 * are already in place when addStandardExclusions() looks for what is absent.
 */
#include "engine/model/filters/TLOtherCategoryFilter.h"

#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/filters/TLFiltersFactory.h"

TL_REGISTER_FILTER_CLASS(TLOtherCategoryFilter)

TLOtherCategoryFilter::TLOtherCategoryFilter()
{
    addStandardExclusions();
}

TLOtherCategoryFilter::TLOtherCategoryFilter(const QVariantMap &dictionary) : TLHomeDirectoryFilter(dictionary)
{
    addStandardExclusions();
}

TLOtherCategoryFilter::TLOtherCategoryFilter(TLCoder &coder) : TLHomeDirectoryFilter(coder)
{
    addStandardExclusions();
}

QStringList TLOtherCategoryFilter::standardExclusions()
{
    // The static list holds the tilde forms only; expansion happens on each call, so a change of
    // the current home folder is picked up.
    static const QStringList relative{
        QStringLiteral("~/Documents"),
        QStringLiteral("~/Movies"),
        QStringLiteral("~/Music"),
        QStringLiteral("~/Pictures"),
        QStringLiteral("~/Library/Application Support"),
        QStringLiteral("~/Library/Caches"),
        QStringLiteral("~/Library/Logs"),
        QStringLiteral("~/Library/Mail"),
        QStringLiteral("~/Library/Preferences"),
    };
    QStringList expanded;
    expanded.reserve(relative.size());
    for (const QString &path : relative)
        expanded.append(TLFilterHomeFolder::expandTilde(path));
    return expanded;
}

QString TLOtherCategoryFilter::className() const
{
    return QStringLiteral("TLOtherCategoryFilter");
}

std::unique_ptr<TLBackupFilter> TLOtherCategoryFilter::copy() const
{
    // The copy constructor does not call addStandardExclusions(), so the copy takes over the
    // source's exclusions as they stand.
    return std::make_unique<TLOtherCategoryFilter>(*this);
}

void TLOtherCategoryFilter::addStandardExclusions()
{
    // One snapshot is enough, because the standard list names no folder twice.
    const QStringList held = exclusions();
    for (const QString &path : standardExclusions()) {
        // An unknown home leaves "~/..." unexpanded; such an entry would exclude nothing.
        if (!path.startsWith(u'~') && !held.contains(path))
            addRelativePathExclusion(path);
    }
}
