#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <QVariantMap>

namespace hvapp {

// The views sample's data: rows of "name", "size" and "selected", shown by tables whose columns
// name one key each (the identifiers given). Main thread only.
class DirectoryDataModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Five rows, all selected: Music 37 GB, Movies 52 GB, Photos 26 GB, Email 30 GB, Other 20 GB.
    explicit DirectoryDataModel(const QStringList &columnIdentifiers, QObject *parent = nullptr);

    // The same names, each "100 GB", all selected.
    void setData();
    const QList<QVariantMap> &getData() const { return _array; }

    // A row's value under the identifier; the empty text for no identifier, a row outside or a
    // missing value.
    QVariant objectValue(const QString &identifier, int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    static QVariantMap row(const char *name, const char *size);

    QStringList _identifiers;
    QList<QVariantMap> _array;
};

} // namespace hvapp
