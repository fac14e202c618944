/*
 * Keeps a table from local path to photo id in memory and moves it to and from a named file;
 * changes reach the disk only when store() is called.
 */
#include "engine/destinations/photosharing/TLFlickrMapping.h"

#include "engine/model/base/TLException.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "engine/model/support/TLPlistMappingFile.h"

#include <QStringList>

TLFlickrMapping::TLFlickrMapping(const QString &plistName)
{
    setPlistName(plistName);
    load();
}

void TLFlickrMapping::setPlistName(const QString &plistName)
{
    // Checked before it is kept, so a refused name leaves the former one in place.
    TL_PARAMETER_ASSERT_TEXT(TLPlistMappingFile::isPlainFileName(plistName), "plistName is a plain file name");
    _plistName = plistName;
}

void TLFlickrMapping::load()
{
    _mapping = TLPlistMappingFile::load(NSCommonTolvaneLocations::tolvanePennantFlickrFolder(), _plistName);
    _isLoaded = true;
}

bool TLFlickrMapping::store()
{
    return TLPlistMappingFile::store(NSCommonTolvaneLocations::tolvanePennantFlickrFolder(), _plistName, _mapping);
}

void TLFlickrMapping::clear()
{
    TLPlistMappingFile::clear(NSCommonTolvaneLocations::tolvanePennantFlickrFolder(), _plistName);
}

void TLFlickrMapping::addPhotoId(const QString &photoID, const QString &path)
{
    _mapping.insert(path, photoID);
    QStringList components = path.split(QLatin1Char('/'));
    const qsizetype originals = components.indexOf(QStringLiteral("Originals"));
    // Only a whole component counts. /Lib/Originals/2010/a.jpg is also mapped as
    // /Lib/Modified/2010/a.jpg, while a folder named "Originals2" adds no second entry.
    if (originals < 0)
        return;
    components[originals] = QStringLiteral("Modified");
    _mapping.insert(components.join(QLatin1Char('/')), photoID);
}
