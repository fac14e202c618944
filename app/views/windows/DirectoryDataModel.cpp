/*
 * Holds the sample rows as maps from key to value and serves them to table views. A column number
 * is turned into a key through the identifiers, and objectValue() looks that key up in the row's
 * map; data() then picks the role in which the value appears.
 */
#include "app/views/windows/DirectoryDataModel.h"

namespace hvapp {

DirectoryDataModel::DirectoryDataModel(const QStringList &columnIdentifiers, QObject *parent)
    : QAbstractTableModel(parent), _identifiers(columnIdentifiers)
{
    _array = {row("Music", "37 GB"), row("Movies", "52 GB"), row("Photos", "26 GB"), row("Email", "30 GB"),
              row("Other", "20 GB")};
}

QVariantMap DirectoryDataModel::row(const char *name, const char *size)
{
    return {{QStringLiteral("name"), QString::fromLatin1(name)},
            {QStringLiteral("size"), QString::fromLatin1(size)},
            {QStringLiteral("selected"), true}};
}

void DirectoryDataModel::setData()
{
    // The reset pair has to enclose the edits: it tells every attached view to drop what it knew
    // of the rows and read them again.
    beginResetModel();
    for (QVariantMap &entry : _array) {
        // Replaces the value under an existing key; the names are left alone.
        entry.insert(QStringLiteral("size"), QStringLiteral("100 GB"));
        entry.insert(QStringLiteral("selected"), true);
    }
    endResetModel();
}

QVariant DirectoryDataModel::objectValue(const QString &identifier, int row) const
{
    if (identifier.isEmpty() || row < 0 || row >= _array.size())
        return QString();
    // A column whose key is in no row, such as "kind", gives the empty text and so a blank cell.
    return _array[row].value(identifier, QString());
}

int DirectoryDataModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(_array.size());
}

int DirectoryDataModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_identifiers.size());
}

QVariant DirectoryDataModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= _identifiers.size())
        return {};
    const QVariant value = objectValue(_identifiers[index.column()], index.row());
    // A boolean shows as a check box.
    if (value.typeId() == QMetaType::Bool) {
        if (role == Qt::CheckStateRole)
            return value.toBool() ? Qt::Checked : Qt::Unchecked;
        // No display text for a boolean, or "true" would stand beside the check box.
        return {};
    }
    return role == Qt::DisplayRole ? value : QVariant();
}

QVariant DirectoryDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= _identifiers.size())
        return {};
    return _identifiers[section];
}

Qt::ItemFlags DirectoryDataModel::flags(const QModelIndex &index) const
{
    // Without Qt::ItemIsUserCheckable the check boxes show the state but cannot be clicked to
    // change it.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace hvapp
