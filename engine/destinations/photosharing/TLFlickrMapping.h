#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

// Which photo of the photo-sharing site stands for which local path, kept as an XML property
// list named plistName() in the engine's photo-sharing folder ("Flickr" in its support folder).
// The name must be a plain file name (kTLInvalidParameterException otherwise). A missing or
// unreadable file loads as an empty table; store() replaces the file in one step.
//
// Used from one thread (the plan's transfer thread).
class TLFlickrMapping {
public:
    TLFlickrMapping() = default;
    // Sets the name and loads.
    explicit TLFlickrMapping(const QString &plistName);
    std::unique_ptr<TLFlickrMapping> flickrMappigWithPlistName(const QString &plistName) const
    {
        return std::make_unique<TLFlickrMapping>(plistName);
    }

    const QString &plistName() const { return _plistName; }
    void setPlistName(const QString &plistName);
    bool isLoaded() const { return _isLoaded; }
    void load();
    bool store();
    // Removes the file; the table in memory stays.
    void clear();

    // Maps the path to the id, and also, when a component of the path is "Originals", the same
    // path with the first such component replaced by "Modified" (where the photo library keeps
    // the edited picture).
    void addPhotoId(const QString &photoID, const QString &path);
    // Removes that path only.
    void removePath(const QString &path) { _mapping.remove(path); }
    // Null when the path is not mapped.
    QString photoIdForPath(const QString &path) const { return _mapping.value(path).toString(); }

private:
    QString _plistName;
    QVariantMap _mapping;
    bool _isLoaded = false;
};
