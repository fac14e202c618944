/*
 * Scans a backup volume two folder levels deep, shows the result in a two-column table and tells a
 * delegate which row was double-clicked. The constructor registers the interface builder, loads
 * the view by name and then fills in the texts; the builder passes its widgets back through
 * setOutlets. Setting a volume path starts a scan into _backupItemsArray, after which the list
 * model takes its own copy of the rows from backupItems. The controller later looks rows up by
 * table row number in backupItems, so a change to that list has to end in a model reset.
 */
#include "app/restore-browser/HVBackupBrowserController.h"

#include "platform/core/Logger.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"

#include <QAbstractTableModel>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QTableView>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>

namespace hvapp {

using platform::ui::MainBundle;

const QString HVBackupBrowserController::kInterfaceName = QStringLiteral("RestoreBackupBrowser");

// The table's rows: the controller's backupItems, reset whenever they change.
class HVBackupListModel final : public QAbstractTableModel {
public:
    explicit HVBackupListModel(HVBackupBrowserController *controller)
        : QAbstractTableModel(controller), _controller(controller)
    {
    }

    // Indexed by column: 0 shows "computer", 1 shows "user". The row's "path" has no column and is
    // read by the controller.
    static inline const char *const kColumnKeys[2] = {"computer", "user"};

    void willChange() { beginResetModel(); }
    void didChange()
    {
        // The table is served from this copy until the next reset, so the controller can alter its
        // own array without disturbing what is on screen.
        _rows = _controller->backupItems();
        endResetModel();
    }
    void setHeaders(const QString &computer, const QString &user)
    {
        _headers = {computer, user};
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, 1);
    }

    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= _rows.size() || index.column() > 1)
            return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return _rows[index.row()].value(QString::fromLatin1(kColumnKeys[index.column()])).toString();
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 2)
            return _headers.value(section);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    HVBackupBrowserController *_controller;
    QList<QVariantMap> _rows;
    QStringList _headers;
};

namespace {

// The interface: the explanation, the heading and the table, 520 × 354. On the Retrieve screen the
// card's top 40 points lie under the drive strip's names, so the explanation starts below them.
void buildRestoreBackupBrowser(QObject *owner)
{
    auto *controller = qobject_cast<HVBackupBrowserController *>(owner);
    auto *view = new QWidget();
    // The parts stack with 20-point side margins (520 - 2 × 20 = 480): the label ends at 80, the
    // heading spans 86 to 104, and the table runs from 108 to 334, leaving 20 below.
    view->resize(520, 354);
    auto *label = new QLabel(view);
    label->setGeometry(20, 46, 480, 34);
    label->setWordWrap(true);
    auto *heading = new QLabel(view);
    heading->setGeometry(20, 86, 480, 18);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    for (QLabel *field : {label, heading}) {
        field->setTextFormat(Qt::PlainText);
        field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    auto *table = new QTableView(view);
    table->setGeometry(20, 108, 480, 226);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->horizontalHeader()->setHighlightSections(false);
    table->setWordWrap(false);
    if (controller) {
        controller->setView(view);
        controller->setOutlets(label, heading, table);
    } else {
        // With no controller to take the view, deleting it also deletes the label, heading and
        // table, which are its children.
        delete view;
    }
}

// Closes its descriptor at the end of the scope; -1 means nothing is open. Keep one holder per
// descriptor, since a copy would close the same number again.
struct BackupDirectory {
    int fd = -1;
    ~BackupDirectory()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The entries of the folder open at `fd` that are folders themselves (not links), in the order
// the file system lists them. Names that are not valid in the file-name encoding are skipped.
QStringList backupSubfolders(int fd, const QString &where)
{
    QStringList names;
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // used and `fd` stays open for fstatat and the caller. The duplicate shares the read position:
    // a second listing through the same `fd` would start where this one stopped.
    const int listing = ::dup(fd);
    if (listing < 0)
        return names;
    DIR *dir = ::fdopendir(listing);
    // A failed fdopendir leaves the duplicate with us, so it is closed here by hand.
    if (!dir) {
        ::close(listing);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *raw = entry->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW describes the entry itself, so a link to a folder fails S_ISDIR. An
        // entry that vanished since it was listed is skipped too.
        if (::fstatat(fd, raw, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
            continue;
        const QString name = QFile::decodeName(raw);
        // The name must survive the round trip because the scan encodes it again to open the
        // folder. With UTF-8 names, a lone byte FF decodes to the replacement character, which
        // encodes to three other bytes, so it is skipped.
        if (QFile::encodeName(name) != QByteArray(raw)) {
            KLOG_WARN(QStringLiteral("skipping a folder whose name is not valid text in ") + where);
            continue;
        }
        names << name;
    }
    ::closedir(dir);
    return names;
}

QList<QVariantMap> demonstrationBackups()
{
    QList<QVariantMap> rows;
    const char *const pairs[][2] = {{"Studio", "ann"}, {"Studio", "ben"}, {"Laptop", "ann"}, {"Workshop", "carl"}};
    for (const auto &pair : pairs) {
        const QString computer = QString::fromLatin1(pair[0]);
        const QString user = QString::fromLatin1(pair[1]);
        // The QString(...) wrapper hands the map a finished string even where + yields a
        // string-builder expression. The first row's path is "/media/demo/HV Arkfold/Studio/ann".
        rows.append(QVariantMap{{QStringLiteral("path"), QString(QStringLiteral("/media/demo/HV Arkfold/") + computer + QLatin1Char('/') + user)},
                                {QStringLiteral("computer"), computer},
                                {QStringLiteral("user"), user}});
    }
    return rows;
}

} // namespace

void HVBackupBrowserController::registerInterface()
{
    // Every constructor calls this, but the builder is registered once per process.
    static std::once_flag registered;
    std::call_once(registered, [] {
        platform::ui::InterfaceRegistry::instance().registerInterface(kInterfaceName, buildRestoreBackupBrowser);
    });
}

HVBackupBrowserController::HVBackupBrowserController(QObject *parent)
    : FRViewController(parent), _model(new HVBackupListModel(this))
{
    // Registration comes before the lookup by name. The model already exists from the initializer
    // list, so awakeFromNib has one to give the table.
    registerInterface();
    initWithNibName(kInterfaceName);
    if (_label)
        _label->setText(MainBundle::localizedString(QStringLiteral("RETRIEVE_LABEL_SELECTRETRIEVEVOLUMEBLURB")));
    if (_heading)
        _heading->setText(MainBundle::localizedString(QStringLiteral("RETRIEVE_TABLEHEADER_BACKEDUPVOLUMES")));
    _model->setHeaders(MainBundle::localizedString(QStringLiteral("RETRIEVE_TABLECOLUMN_ORIGINALCOMPUTER")),
                       MainBundle::localizedString(QStringLiteral("RETRIEVE_TABLECOLUMN_ORIGINALVOLUME")));
}

HVBackupBrowserController::~HVBackupBrowserController()
{
    if (_tableView)
        _tableView->viewport()->removeEventFilter(this);
}

void HVBackupBrowserController::setOutlets(QLabel *label, QLabel *heading, QTableView *table)
{
    _label = label;
    _heading = heading;
    _tableView = table;
}

void HVBackupBrowserController::awakeFromNib()
{
    if (!_tableView)
        return;
    // Until this call the table has no selection model, which is why selectedPath tests for one.
    // Mouse events reach an item view through its viewport, so the filter goes there and not on
    // the table.
    _tableView->setModel(_model);
    // The double action: this controller hears the table's double clicks.
    _tableView->viewport()->installEventFilter(this);
}

bool HVBackupBrowserController::eventFilter(QObject *watched, QEvent *event)
{
    if (_tableView && watched == _tableView->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // The position is in viewport coordinates, as indexAt expects. A click below the last row
        // gives an invalid index with row -1, which tableDoubleAction ignores.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            tableDoubleAction(_tableView->indexAt(mouse->position().toPoint()).row());
    }
    return FRViewController::eventFilter(watched, event);
}

void HVBackupBrowserController::setBackupVolumePath(const QString &path)
{
    _backupVolumePath = path;
    rescanBackupVolumePath();
}

void HVBackupBrowserController::rescanBackupVolumePath()
{
    _backupItemsArray.clear();
    // From here each path through the scan must reach didChange, so a folder that can't be opened
    // leaves fewer rows or none, never an early return.
    _model->willChange();
    const QString root = _backupVolumePath + QStringLiteral("/HV Arkfold");
    BackupDirectory volume;
    // The volume path itself may be a link; O_NOFOLLOW applies from "HV Arkfold" downwards.
    // Opening relative to a held descriptor keeps the scan in the folder already opened, even if
    // its path is renamed meanwhile.
    volume.fd = ::open(QFile::encodeName(_backupVolumePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    BackupDirectory arkfold;
    if (volume.fd >= 0)
        arkfold.fd = ::openat(volume.fd, "HV Arkfold", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (arkfold.fd >= 0) {
        for (const QString &computer : backupSubfolders(arkfold.fd, root)) {
            BackupDirectory folder;
            // O_NOFOLLOW is repeated because the entry may have become a link since it was listed.
            folder.fd = ::openat(arkfold.fd, QFile::encodeName(computer).constData(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder.fd < 0)
                continue;
            const QString computerPath = root + QLatin1Char('/') + computer;
            for (const QString &user : backupSubfolders(folder.fd, computerPath)) {
                // For volume "/mnt/disk", the folder "HV Arkfold/Studio/ann" gives path
                // "/mnt/disk/HV Arkfold/Studio/ann", computer "Studio" and user "ann".
                _backupItemsArray.append(QVariantMap{{QStringLiteral("path"), QString(computerPath + QLatin1Char('/') + user)},
                                                     {QStringLiteral("computer"), computer},
                                                     {QStringLiteral("user"), user}});
            }
        }
    }
    _model->didChange();
}

QList<QVariantMap> HVBackupBrowserController::backupItems() const
{
    // Debug mode hides the scanned rows without discarding them, so switching it off shows them
    // again with no new scan.
    return _inDebugMode ? demonstrationBackups() : _backupItemsArray;
}

void HVBackupBrowserController::setDebugMode(bool on)
{
    _model->willChange();
    _inDebugMode = on;
    _model->didChange();
}

void HVBackupBrowserController::tableDoubleAction(int clickedRow)
{
    const QList<QVariantMap> rows = backupItems();
    if (clickedRow < 0 || clickedRow >= rows.size() || !_delegate)
        return;
    _delegate->backupBrowserControllerDidChooseBackup(this, rows.at(clickedRow));
}

QString HVBackupBrowserController::selectedPath() const
{
    if (!_tableView || !_tableView->selectionModel())
        return QString();
    // Single selection means at most one row here. A model reset clears the selection, so a caller
    // that wants to keep it across a rescan reads the path first and passes it to
    // selectEntryWithPath afterwards.
    const QModelIndexList selected = _tableView->selectionModel()->selectedRows();
    const QList<QVariantMap> rows = backupItems();
    if (selected.isEmpty() || selected.first().row() >= rows.size())
        return QString();
    return rows.at(selected.first().row()).value(QStringLiteral("path")).toString();
}

void HVBackupBrowserController::selectEntryWithPath(const QString &path)
{
    if (!_tableView)
        return;
    for (qsizetype row = 0; row < _backupItemsArray.size(); ++row) {
        if (_backupItemsArray[row].value(QStringLiteral("path")).toString() == path) {
            _tableView->selectRow(int(row));
            return;
        }
    }
}

void HVBackupBrowserController::free()
{
    if (_tableView)
        _tableView->viewport()->removeEventFilter(this);
    // Deletion waits for the event loop, so a delegate may call this from inside its double-click
    // callback while eventFilter is still running on this object.
    deleteLater();
}

} // namespace hvapp
