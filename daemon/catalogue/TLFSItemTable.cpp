/*
 * Describes the columns of a file-system item table and carries values between items and rows.
 * Columns are addressed by attribute number, 0 to 19, and a mask with one bit per attribute
 * selects a set of them; the Schema's mask says which ones a table has. For reading,
 * fsItemWithRow() makes an item, has setFSItem() fill the shared attributes and leaves the rest to
 * setOwnFields(). Column positions in a result come from a per-thread memo, and column lists for
 * partial sets are cached in the Schema under its mutex.
 */
#include "daemon/catalogue/TLFSItemTable.h"

#include "engine/model/files/TLFSAttributesUtils.h"

#include <bit>

namespace {

// Attribute i names column i.
constexpr std::array<const char *, TLFSItemTable::kAttributeCount> kColumnNames = {
    "ParentIdLo", "ParentIdHi", "Name", "Path",                                       // 0-3
    "POSIXPermissions", "OwnerUID", "OwnerGID", "BackupFlags",                        // 4-7
    "SpotlightComments", "MacAttributes", "LastModifiedDate", "SizeLo",               // 8-11
    "SizeHi", "ResForkSizeLo", "ResForkSizeHi", "FileType",                           // 12-15
    "CreatorCode", "Checksum", "DirectoryIdLo", "DirectoryIdHi",                      // 16-19
};

// The attributes the index lists name: the parent id halves and the name.
QStringList indexColumns()
{
    return {TLFSItemTable::columnForFSItemAttribute(TLFSItemAttributeParentIdLo),
            TLFSItemTable::columnForFSItemAttribute(TLFSItemAttributeParentIdHi),
            TLFSItemTable::columnForFSItemAttribute(TLFSItemAttributeName)};
}

// For 0x0000000500000007, low32() gives 7 and high32() gives 5, the two numbers stored in the Lo
// and Hi columns.
constexpr quint32 low32(quint64 value)
{
    return static_cast<quint32>(value & 0xFFFFFFFFu);
}

constexpr quint32 high32(quint64 value)
{
    return static_cast<quint32>(value >> 32);
}

// A stored number: integers come back as qlonglong and are read in place (QVariant's general
// conversion costs more than the rest of a row's reading); a real, from a column that once held
// a fraction, is converted.
qint64 integerOfValue(const QVariant &value)
{
    // Reading through constData() is valid only after this exact type test; a value holding
    // another number type has a different layout and must be converted.
    if (value.typeId() == QMetaType::LongLong)
        return *static_cast<const qlonglong *>(value.constData());
    return value.toLongLong();
}

// The row's value at a column index; null for -1 (a column the result lacks).
const QVariant &valueAtIndex(const catalogue::storage::ResultRow &row, int index)
{
    // The function returns a reference, so the fallback needs static lifetime. It is an invalid
    // QVariant, which callers detect with isValid().
    static const QVariant null;
    return index >= 0 && index < row.values().size() ? row.values().at(index) : null;
}

} // namespace

// Attributes are visited in rising order, so columns and kinds pair up by position: mask 0x5 gives
// ParentIdLo and Name. The mask must have no bits above 19; they are passed over here, but
// listsForAttributes() would turn one into an empty column name.
TLFSItemTable::Schema::Schema(quint32 columnMask) : mask(columnMask)
{
    for (quint32 attribute = 0; attribute < kAttributeCount; ++attribute) {
        if (mask & (1u << attribute)) {
            columns.append(columnForFSItemAttribute(attribute));
            kinds.append(kindForFSItemAttribute(attribute));
        }
    }
    // Both kinds of table carry the same lists today; "Aux" keeps lists of its own so that the
    // staging tables can be indexed differently.
    for (int aux = 0; aux < 2; ++aux) {
        nonunique[aux] = indexColumns();
        composite[aux] = indexColumns();
    }
}

TLFSItemTable::TLFSItemTable(const QString &name, const QString &type, const Schema &schema)
    : _name(name), _type(type), _isAux(type == kTLFSItemTableTypeAux), _schema(schema)
{
    // Built for all 20 attributes and not just those of the schema, so that the attribute number
    // is also the position in this list. columnIndexes() relies on that.
    _allColumnsPrefixed.reserve(kAttributeCount);
    for (quint32 attribute = 0; attribute < kAttributeCount; ++attribute)
        _allColumnsPrefixed.append(_name + u'.' + columnForFSItemAttribute(attribute));
}

TLFSItemTable::~TLFSItemTable() = default;

bool TLFSItemTable::isTableType(const QString &type)
{
    return type == kTLFSItemTableTypeBackup || type == kTLFSItemTableTypeAux || type == kTLFSItemTableTypeDeleted;
}

QList<TLFSItemTable::Column> TLFSItemTable::columnDefinitions() const
{
    QList<Column> definitions;
    definitions.reserve(_schema.columns.size());
    for (qsizetype i = 0; i < _schema.columns.size(); ++i)
        definitions.append(Column{_schema.columns.at(i), _schema.kinds.at(i)});
    return definitions;
}

const QStringList &TLFSItemTable::uniqueIndexColumns() const
{
    // Slot 1 belongs to aux tables and slot 0 to the other types; the next two methods choose the
    // same way.
    return _schema.unique[_isAux ? 1 : 0];
}

const QStringList &TLFSItemTable::nonuniqueIndexColumns() const
{
    return _schema.nonunique[_isAux ? 1 : 0];
}

const QStringList &TLFSItemTable::compositeIndexColumns() const
{
    return _schema.composite[_isAux ? 1 : 0];
}

QString TLFSItemTable::columnForFSItemAttribute(quint32 attribute)
{
    // Guards the array read: 20 and above give a null string.
    if (attribute >= kAttributeCount)
        return QString();
    return QString::fromLatin1(kColumnNames[attribute]);
}

QString TLFSItemTable::prefixedColumnForFSItemAttribute(quint32 attribute) const
{
    return attribute < kAttributeCount ? _allColumnsPrefixed.at(attribute) : QString();
}

TLFSItemTable::ColumnKind TLFSItemTable::kindForFSItemAttribute(quint32 attribute)
{
    switch (attribute) {
    case TLFSItemAttributeName:
    case TLFSItemAttributePath:
    case TLFSItemAttributeSpotlightComments:
    case TLFSItemAttributeChecksum:
        return ColumnKind::Text;
    // A new text attribute needs a case above, or its column would be declared as a number.
    default:
        return ColumnKind::Number;
    }
}

TLFSItemTable::ColumnLists TLFSItemTable::listsForAttributes(quint32 attributes) const
{
    // Attributes the table lacks are dropped, so the lists can be shorter than the request. A
    // request covering the whole schema is answered from the ready lists without taking the lock.
    const quint32 set = attributes & _schema.mask;
    if (set == _schema.mask)
        return {_schema.columns, _schema.kinds};

    // The lock covers look-up, building and insertion, so a set is built once even when two
    // threads ask together. The lists are returned by value, copied before the lock is released.
    std::lock_guard lock(_schema.mutex);
    const auto found = _schema.cache.constFind(set);
    if (found != _schema.cache.constEnd())
        return found.value();
    ColumnLists lists;
    // bits &= bits - 1 clears the lowest set bit: 0b1100 becomes 0b1000 and then 0, giving
    // attributes 2 and 3, Name and Path. The order is the same rising one that Schema uses.
    for (quint32 bits = set; bits != 0; bits &= bits - 1) {
        const auto attribute = static_cast<quint32>(std::countr_zero(bits));
        lists.first.append(columnForFSItemAttribute(attribute));
        lists.second.append(kindForFSItemAttribute(attribute));
    }
    _schema.cache.insert(set, lists);
    return lists;
}

QStringList TLFSItemTable::columnsForFSItemAttributes(quint32 attributes) const
{
    // Names and kinds come from the same pair of lists, so equal masks give both in matching
    // order.
    return listsForAttributes(attributes).first;
}

QList<TLFSItemTable::ColumnKind> TLFSItemTable::dataTypesForFSItemAttributes(quint32 attributes) const
{
    return listsForAttributes(attributes).second;
}

// Appends one value for a shared attribute and nothing for any other. The caller has to go through
// the attributes in column order and supply the others itself, or the values would no longer line
// up with the columns.
void TLFSItemTable::appendSharedValue(QVariantList &values, const TLFSItem &item, quint32 attribute)
{
    switch (attribute) {
    case TLFSItemAttributeParentIdLo:
        values.append(QVariant(low32(item.parentId())));
        break;
    case TLFSItemAttributeParentIdHi:
        values.append(QVariant(high32(item.parentId())));
        break;
    case TLFSItemAttributeName:
        values.append(textValue(item.name()));
        break;
    case TLFSItemAttributePOSIXPermissions:
        values.append(QVariant(static_cast<quint32>(item.POSIXPermissions())));
        break;
    case TLFSItemAttributeOwnerUID:
        values.append(QVariant(item.ownerUID()));
        break;
    case TLFSItemAttributeOwnerGID:
        values.append(QVariant(item.ownerGID()));
        break;
    case TLFSItemAttributeBackupFlags:
        values.append(QVariant(item.backupFlags()));
        break;
    case TLFSItemAttributeSpotlightComments:
        values.append(textValue(item.spotlightComments()));
        break;
    case TLFSItemAttributeMacAttributes:
        values.append(QVariant(static_cast<quint32>(item.macAttributes())));
        break;
    case TLFSItemAttributeLastModifiedDate:
        values.append(QVariant(item.lastModifiedDate()));
        break;
    default:
        break;
    }
}

const std::array<int, TLFSItemTable::kAttributeCount> &TLFSItemTable::columnIndexes(const ResultRow &row) const
{
    // Per thread, for the last result read: the names it was made for are kept alive with it,
    // so an equal pointer is the same set of names.
    struct ColumnIndexMemo {
        std::shared_ptr<const catalogue::storage::ResultColumns> columns;
        QString table;
        std::array<int, kAttributeCount> indexes{};
    };
    thread_local ColumnIndexMemo memo;
    const std::shared_ptr<const catalogue::storage::ResultColumns> &columns = row.columns();
    // Rows that share a column object reuse the positions, so the names are not searched again for
    // each row. The table name is compared too, because one result can hold columns of two tables.
    // There is one slot per thread, so alternating between tables refills it each time.
    if (!memo.columns || memo.columns != columns || memo.table != _name) {
        memo.columns = columns;
        memo.table = _name;
        for (quint32 attribute = 0; attribute < kAttributeCount; ++attribute)
            memo.indexes[attribute] = columns ? columns->indexOf(_allColumnsPrefixed.at(attribute)) : -1;
    }
    // Refers to this thread's memo, which the next call for another table or result overwrites; do
    // not keep it across such a call or hand it to another thread.
    return memo.indexes;
}

const QVariant &TLFSItemTable::attributeValue(const ResultRow &row, quint32 attribute) const
{
    return valueAtIndex(row, columnIndexes(row)[attribute]);
}

quint64 TLFSItemTable::unsignedValue(const ResultRow &row, quint32 attribute, bool *present) const
{
    const QVariant &value = attributeValue(row, attribute);
    // An invalid value, as for a column the result lacks, reads as 0; present lets the caller tell
    // that from a stored 0.
    if (present)
        *present = value.isValid();
    return value.isValid() ? static_cast<quint64>(integerOfValue(value)) : 0;
}

quint64 TLFSItemTable::wideValue(const ResultRow &row, quint32 loAttribute, quint32 hiAttribute) const
{
    // Both halves are cut to 32 bits before joining, so a low half stored as -1 counts as
    // 0xFFFFFFFF and leaves the high one alone. Halves 7 and 2 give 0x200000007.
    const quint64 lo = low32(unsignedValue(row, loAttribute));
    const quint64 hi = low32(unsignedValue(row, hiAttribute));
    return (hi << 32) | lo;
}

void TLFSItemTable::setFSItem(TLFSItem &item, const ResultRow &row, quint32 set) const
{
    // Path, number 3, lies within this range but has no case below, so asking for it here has no
    // effect.
    set &= _schema.mask & 0x7FF; // the shared attributes 0-10
    const std::array<int, kAttributeCount> &indexes = columnIndexes(row);
    quint64 lo = 0;
    quint64 hi = 0;
    for (quint32 bits = set; bits != 0; bits &= bits - 1) {
        const auto attribute = static_cast<quint32>(std::countr_zero(bits));
        const QVariant &value = valueAtIndex(row, indexes[attribute]);
        // The field keeps what it had before, which for a new item is its initial value. The
        // parent id is the exception, as it is written after the loop in any case.
        if (!value.isValid())
            continue;
        // Read as a number only by the attributes that are numbers: a name read as one would
        // be parsed as text for nothing.
        const auto number = [&value] { return static_cast<quint64>(integerOfValue(value)); };
        switch (attribute) {
        case TLFSItemAttributeParentIdLo:
            lo = low32(number());
            break;
        case TLFSItemAttributeParentIdHi:
            hi = low32(number());
            break;
        case TLFSItemAttributeName:
            item.setName(value.toString());
            break;
        case TLFSItemAttributePOSIXPermissions:
            item.setPOSIXPermissions(static_cast<quint16>(number()));
            break;
        case TLFSItemAttributeOwnerUID:
            item.setOwnerUID(static_cast<quint32>(number()));
            break;
        case TLFSItemAttributeOwnerGID:
            item.setOwnerGID(static_cast<quint32>(number()));
            break;
        case TLFSItemAttributeBackupFlags:
            item.setBackupFlags(static_cast<quint32>(number()));
            break;
        case TLFSItemAttributeSpotlightComments:
            item.setSpotlightComments(value.toString());
            break;
        case TLFSItemAttributeMacAttributes:
            item.setMacAttributes(static_cast<quint8>(number()));
            break;
        case TLFSItemAttributeLastModifiedDate:
            // Not read through number(), which would cut off the fractional part.
            item.setLastModifiedDate(value.toDouble());
            break;
        default:
            break;
        }
    }
    // Set once at the end because the halves arrive in separate turns of the loop. A half that was
    // not asked for or not present counts as 0, so a caller filling an item that already has a
    // parent id must include both halves in set.
    item.setParentId((hi << 32) | lo);
}

TLFSItemPtr TLFSItemTable::fsItemWithRow(const ResultRow &row, quint32 attributes) const
{
    TLFSItemPtr item = newItem();
    setFSItem(*item, row, attributes);
    // Gets the row but not the mask, so attributes does not limit what is read here.
    setOwnFields(*item, row);
    return item;
}

void TLFSItemTable::updateStructInfo(const QStringList &crtColumns, const QList<ColumnKind> &crtDataTypes,
                                     QStringList *columnsToAdd, QList<ColumnKind> *dataTypesToAdd,
                                     QStringList *columnsToDrop) const
{
    Q_UNUSED(crtDataTypes); // kinds of columns on both sides are not compared
    for (qsizetype i = 0; i < _schema.columns.size(); ++i) {
        const QString &column = _schema.columns.at(i);
        // SQL treats "name" and "Name" as the same column, so a difference in case must not lead
        // to adding it again.
        if (crtColumns.contains(column, Qt::CaseInsensitive))
            continue;
        // Each output list is optional and is appended to, not cleared. Names and kinds pair up by
        // position if both lists start out empty.
        if (columnsToAdd)
            columnsToAdd->append(column);
        if (dataTypesToAdd)
            dataTypesToAdd->append(_schema.kinds.at(i));
    }
    for (const QString &column : crtColumns) {
        // ROWID is the database's own row number and not a declared column, so it must not be
        // reported for dropping.
        if (column.compare(u"ROWID", Qt::CaseInsensitive) == 0 || _schema.columns.contains(column, Qt::CaseInsensitive))
            continue;
        if (columnsToDrop)
            columnsToDrop->append(column);
    }
}

QVariant TLFSItemTable::defaultColumnValue(const QString &column)
{
    // The date is the only column with a real default. Other names, unknown ones included, give an
    // invalid QVariant, and unlike in updateStructInfo() letter case matters here.
    if (column == columnForFSItemAttribute(TLFSItemAttributeLastModifiedDate))
        return QVariant(0.0);
    return QVariant();
}
