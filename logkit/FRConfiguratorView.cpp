/*
 * Keeps the silence rules in _rows and passes each change on to the table, the logger and the
 * archive. An edit goes from the table through RuleTableModel::setData to setObjectValue, which
 * stores it, resets the model and calls updateLogger; adding and removing take the same last two
 * steps. Loading goes the other way, from setApplicationSupportSubfolder through unarchive into
 * _rows, without touching the logger. The widgets come from a function registered during static
 * initialisation, which the constructor runs through the registry to fill the outlets.
 */
#include "logkit/FRConfiguratorView.h"

#include "logkit/FRLogger.h"

#include "platform/plist/PropertyList.h"
#include "platform/ui/InterfaceRegistry.h"

#include "ui_Configurator.h"

#include <QAbstractTableModel>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <cstdio>
#include <sys/stat.h>

namespace ferrow {

namespace {

// The position is the table column, and the text serves as both header and rule key. The same keys
// stand as literals in isWellFormedRule, updateLogger and addExpression, so they must change
// together.
const QStringList kRuleColumns{QStringLiteral("class"), QStringLiteral("selector"), QStringLiteral("level")};

// Tests the stored type, not whether the value could be converted: a boolean, a 1.0 or the string
// "3" is refused.
bool isIntegerValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return true;
    default: return false;
    }
}

// A rule as the archive must hold it.
bool isWellFormedRule(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap rule = value.toMap();
    // A missing key yields an invalid variant, which has none of the wanted types, so it fails
    // like a wrong type. Extra keys are not looked at.
    return rule.value(QStringLiteral("class")).typeId() == QMetaType::QString &&
           rule.value(QStringLiteral("selector")).typeId() == QMetaType::QString &&
           isIntegerValue(rule.value(QStringLiteral("level")));
}

// The constant exists for its initialiser, which registers the interface during static
// initialisation, before a view created from main asks for it.
const bool kConfiguratorRegistered = [] {
    FRConfiguratorView::registerInterfaces();
    return true;
}();

} // namespace

// Holds no rows of its own: reads and edits go straight to the view, so the view has to call
// reload after changing _rows. The view is its QObject parent and deletes it.
class RuleTableModel : public QAbstractTableModel {
public:
    explicit RuleTableModel(FRConfiguratorView *view) : QAbstractTableModel(view), _view(view) {}
    void reload()
    {
        // A full reset makes the table ask for the row count again. It also drops the selection,
        // so a row index must be taken before the reload.
        beginResetModel();
        endResetModel();
    }
    // The table is flat, so a valid parent, meaning a cell, has no children.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : _view->numberOfRows(); }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        return _view->objectValue(index.row(), kRuleColumns.value(index.column()));
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // No dataChanged is sent from here, because setObjectValue resets the whole model once it
        // has taken the value.
        return index.isValid() && role == Qt::EditRole && _view->setObjectValue(value, kRuleColumns.value(index.column()), index.row());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        return orientation == Qt::Horizontal && role == Qt::DisplayRole ? QVariant(kRuleColumns.value(section)) : QVariant();
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::NoItemFlags;
    }

private:
    FRConfiguratorView *_view;
};

QString FRConfiguratorView::archiveFilename()
{
    return QStringLiteral("FerrowLog.plist");
}

QString FRConfiguratorView::bundleName()
{
    return QStringLiteral("FerrowLogKit");
}

void FRConfiguratorView::registerInterfaces()
{
    platform::ui::InterfaceRegistry::instance().registerInterface(
        QStringLiteral("Configurator"),
        [](QObject *owner) {
            // An owner of another class is left alone; its outlets are not set.
            auto *view = qobject_cast<FRConfiguratorView *>(owner);
            if (!view)
                return;
            auto *root = new QWidget(view);
            // The form object holds just pointers; the widgets belong to root and outlive it when
            // this function returns.
            Ui::Configurator form;
            form.setupUi(root);
            view->rootView = root;
            view->_tableView = form.tableView;
            QObject::connect(form.addButton, &QPushButton::clicked, view, &FRConfiguratorView::addExpression);
            QObject::connect(form.removeButton, &QPushButton::clicked, view, &FRConfiguratorView::removeSelectedExpression);
        },
        bundleName());
}

FRConfiguratorView::FRConfiguratorView(QWidget *parent) : QWidget(parent), _model(new RuleTableModel(this))
{
    // Loading fills rootView and _tableView on this object while it is still being constructed,
    // which is why rootView can be tested right after.
    const bool didLoad = platform::ui::InterfaceRegistry::instance().load(QStringLiteral("Configurator"), this, bundleName());
    if (!didLoad || !rootView) {
        std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", __FILE__, unsigned(__LINE__), "bundle != nil && didLoad");
        // The program goes on with an empty view. The rule methods still work, since the code that
        // uses _tableView checks it for null first.
        return;
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rootView);
    if (_tableView)
        _tableView->setModel(_model);
}

FRConfiguratorView::~FRConfiguratorView() = default;

bool FRConfiguratorView::setApplicationSupportSubfolder(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    if (!QDir(folder).exists()) {
        // The mode is set separately because mkpath follows the process's umask. A folder that
        // already exists keeps the mode it has.
        if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0) {
            std::fprintf(stderr, "FRConfiguratorView: cannot make the folder %s\n", qPrintable(folder));
            return false;
        }
    }
    // The folder is stored first because unarchive builds its path from it. A missing or refused
    // archive does not undo this: the folder counts as taken and the present rules stay.
    _applicationSupportSubfolder = folder;
    unarchive();
    return true;
}

bool FRConfiguratorView::archive() const
{
    if (_applicationSupportSubfolder.isEmpty())
        return false;
    QString error;
    const bool written =
        platform::plist::writeFile(_applicationSupportSubfolder + QLatin1Char('/') + archiveFilename(), _rows, &error);
    if (!written)
        std::fprintf(stderr, "FRConfiguratorView: the rules were not written: %s\n", qPrintable(error));
    return written;
}

bool FRConfiguratorView::unarchive()
{
    if (_applicationSupportSubfolder.isEmpty())
        return false;
    const QString path = _applicationSupportSubfolder + QLatin1Char('/') + archiveFilename();
    if (!QFile::exists(path))
        return false;
    QString error;
    const QVariant read = platform::plist::readFile(path, &error);
    if (read.typeId() != QMetaType::QVariantList) {
        std::fprintf(stderr, "FRConfiguratorView: %s is not an array of rules; the rules stay as they are\n", qPrintable(path));
        return false;
    }
    const QVariantList rules = read.toList();
    // All rules are checked before _rows is replaced, so one malformed entry among ten leaves the
    // old set whole instead of a partial one.
    for (const QVariant &rule : rules) {
        if (!isWellFormedRule(rule)) {
            std::fprintf(stderr, "FRConfiguratorView: %s holds a malformed rule; the rules stay as they are\n", qPrintable(path));
            return false;
        }
    }
    _rows = rules;
    _model->reload();
    return true;
}

void FRConfiguratorView::updateLogger()
{
    FRLogger &logger = FRLogger::instance();
    // Without clearing first, rules deleted or edited here would remain in the logger beside the
    // new ones.
    logger.clearConfiguration();
    for (const QVariant &value : std::as_const(_rows)) {
        const QVariantMap rule = value.toMap();
        logger.addSilentClassName(rule.value(QStringLiteral("class")).toString(), rule.value(QStringLiteral("selector")).toString(),
                                  rule.value(QStringLiteral("level")).toInt());
    }
    // The result is not needed: with no folder set nothing is written, and a failed write is
    // reported by archive while the logger keeps the new rules.
    archive();
}

void FRConfiguratorView::addExpression()
{
    // The new row carries its field names as sample text and level 0. It goes to the logger at
    // once, before the user has edited it.
    _rows.append(QVariantMap{{QStringLiteral("class"), QStringLiteral("class")},
                             {QStringLiteral("selector"), QStringLiteral("selector")},
                             {QStringLiteral("level"), 0}});
    _model->reload();
    updateLogger();
}

void FRConfiguratorView::removeSelectedExpression()
{
    if (!_tableView || !_tableView->selectionModel())
        return;
    const QModelIndexList selected = _tableView->selectionModel()->selectedRows();
    const QModelIndex current = _tableView->currentIndex();
    // A fully selected row wins, then the row of the current cell, then -1 for nothing. With one
    // cell of row 2 current and no whole row selected, row 2 is removed.
    const int row = !selected.isEmpty() ? selected.first().row() : (current.isValid() ? current.row() : -1);
    if (row < 0 || row >= _rows.size())
        return;
    _rows.removeAt(row);
    _model->reload();
    updateLogger();
}

QVariant FRConfiguratorView::objectValue(int row, const QString &identifier) const
{
    if (row < 0 || row >= _rows.size())
        return {};
    return _rows.at(row).toMap().value(identifier);
}

bool FRConfiguratorView::setObjectValue(const QVariant &value, const QString &identifier, int row)
{
    if (row < 0 || row >= _rows.size() || !kRuleColumns.contains(identifier))
        return false;
    QVariant stored = value;
    if (identifier == QLatin1String("level")) {
        bool ok = false;
        // Going through text handles typed strings and numbers alike: " 3 " gives 3, while "2.5",
        // an empty text or a number too large for an int is refused.
        const int level = value.toString().trimmed().toInt(&ok);
        if (!ok) {
            std::fprintf(stderr, "FRConfiguratorView: a level must be a whole number, not \"%s\"\n", qPrintable(value.toString()));
            return false;
        }
        // Stored as an int, a type that isIntegerValue accepts; the typed text would make the
        // archive fail its check when read back.
        stored = level;
    } else {
        stored = value.toString();
    }
    // toMap gives a copy, so the changed rule has to be written back into its row.
    QVariantMap rule = _rows.at(row).toMap();
    rule.insert(identifier, stored);
    _rows[row] = rule;
    _model->reload();
    updateLogger();
    return true;
}

} // namespace ferrow
