#pragma once

#include "app/restore-browser/items/HVFileSystemItem.h"

#include <QHash>
#include <QStringList>

namespace hvapp {

class HVTolvaneVersionItem;

// A node of the backup tree the daemon writes on a destination. It hides the engine's own files
// (the ".Tolvane" names, the probes and the temporary names of writes and copies) and shows the
// earlier versions the daemon keeps beside a file, under the dated names of TLBackupTreeNames, as
// the file's child rows: "Version 1" (the oldest) and up, then "Current version". A folder is
// always expandable; a file is a leaf unless it has versions.
class HVTolvaneFSItem : public HVFileSystemItem {
public:
    // The shape of a version name's stamp, local time ("2009-03-01T10;00;00"): ASCII digits only,
    // and "\z", since ICU's "$" would also accept a stamp ending in a line break.
    static const QString kVersionStampPattern;

    // What the plan's "RenamingMappings" say: the path an item is stored under below the plan
    // folder to the name it had at its source.
    using StoredNames = QHash<QString, QString>;

    using HVFileSystemItem::HVFileSystemItem;

    // A root's plan: its stored names, and the root's own path below the plan folder; every
    // item read below it shows and comes back under its source name.
    void setStoredNames(std::shared_ptr<const StoredNames> names, const QString &rootPathInPlan);
    QString ownName() const override { return _ownName.isNull() ? relativePath() : _ownName; }

    bool hidesItem(const HVFileSystemItem &item) const override;
    QString description() const override;
    void setDescription(const QString &description) { _description = description; }
    bool isLeaf() override;
    int numberOfChildren() override;

    // Collects from names (sorted, at index the file's own name) the versions of file, making
    // their names null in names (a reader skips null names), and gives file its version rows.
    static void lookAheadInMutableArray(QStringList &names, qsizetype index, HVTolvaneFSItem &file);
    void addVersion(std::unique_ptr<HVTolvaneVersionItem> version);

protected:
    HVTolvaneFSItem(CopyTag tag, const HVTolvaneFSItem &source)
        : HVFileSystemItem(tag, source), _description(source._description), _storedNames(source._storedNames),
          _pathInPlan(source._pathInPlan), _ownName(source._ownName)
    {
    }
    std::unique_ptr<HVFileSystemItem> shallowCopy() const override;
    void loadChildren(Children &children) override;

private:
    void inheritStoredNames(const HVTolvaneFSItem &parent);
    // Whether an entry of this folder is one of the engine's own files, by its name and the
    // plan's stored names (as hidesItem() decides for a child).
    bool isEngineEntryName(const QString &name) const;

    QString _description;
    std::shared_ptr<const StoredNames> _storedNames;
    QString _pathInPlan; // the stored path below the plan folder
    QString _ownName;    // null: the entry name
};

// One version row of a file: an earlier version (relativePath its dated name) or the current
// version (relativePath the file's own name). Its paths leave out the file's own component, so
// they name the version's file beside the file. Shown with a radio button.
class HVTolvaneVersionItem : public HVFileSystemItem {
public:
    HVTolvaneVersionItem(const QString &name, HVTolvaneFSItem *file);

    bool isVersion() const override;
    QString description() const override;
    void setDescription(const QString &description) { _description = description; }
    QString fullPath() const override;
    QString fullPathRelativeToRoot() const override;
    bool isLeaf() override { return true; }
    int numberOfChildren() override { return 0; }
    // Radio behaviour: a click turning an unselected version on turns its siblings off; a click
    // turning a version off does nothing.
    void updateState(std::int8_t value) override;
    // Off under an unchecked file; the current version comes on under a checked file when no
    // version of it is chosen; otherwise unchanged.
    void updateStateBasedOnParent() override;

protected:
    HVTolvaneVersionItem(CopyTag tag, const HVTolvaneVersionItem &source)
        : HVFileSystemItem(tag, source), _description(source._description)
    {
    }
    std::unique_ptr<HVFileSystemItem> shallowCopy() const override;
    void loadChildren(Children &) override {}

private:
    QString _description;
};

// Removes the second-to-last component of path ("/a/f/v" -> "/a/v"); path has at least two.
QString ajustPath(const QString &path);

} // namespace hvapp
