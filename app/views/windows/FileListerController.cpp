/*
 * Lists file records in a window and shows the path of the selected one in a band beneath the
 * list. create() loads the registered interface, and awakeFromNib() then wires up the buttons, the
 * model and the selection signal. setDataDictionary() keeps the records with their sorted keys and
 * hands them to FileListerModel in that same order, which is how a selected row number leads back
 * to its record. doClose() sets the button value and ends the modal session.
 */
#include "app/views/windows/FileListerController.h"
#include "app/views/windows/WindowLoading.h"

#include "platform/core/Logger.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/ModalSession.h"
#include "uikit/DrawingUtils.h"
#include "uikit/GradButton.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVStaticMethods.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QTableView>

#include <sys/stat.h>

using platform::ui::CGContext;
using platform::ui::CGRect;

namespace hvapp {

namespace {

constexpr int kListerWindowWidth = 600;
constexpr int kListerWindowHeight = 420;

QString listerText(const char *key)
{
    return platform::ui::MainBundle::localizedString(QString::fromLatin1(key));
}

struct Column {
    const char *identifier;
    const char *headerKey;
    int width; // 0: fills the rest
};

// The order here is the order on screen, and setRows() relies on the date being at index 2. The
// last column has no width of its own: in a list 560 wide the first three take 152 + 53 + 75 =
// 280, and it gets about the other 280.
const Column kColumns[] = {
    {"name", "GENERIC_TABLECOLUMN_NAME", 152},
    {"size", "GENERIC_TABLECOLUMN_SIZE", 53},
    {"date", "GENERIC_TABLECOLUMN_DATE", 75},
    {"reason", "GENERIC_TABELCOLUMN_REASON", 0},
};

void setGreyText(QLabel *field, const QString &value)
{
    QPalette palette = field->palette();
    // QLabel draws its text in the WindowText colour, so changing that role in a copy of the
    // palette greys this label alone.
    palette.setColor(QPalette::WindowText, hvui::HVStaticMethods::gray70Color());
    field->setPalette(palette);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Plain text, so that a path or message with "<" or "&" in it is shown as it is and not read
    // as markup.
    field->setTextFormat(Qt::PlainText);
    field->setText(value);
}

} // namespace

// The list's rows: the records by key order, their texts made when the rows are set (the size is
// the file's as the list is filled).
class FileListerModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the whole list. Making the texts here means that data(), which a view calls again
    // and again as it paints, never has to touch the disk.
    void setRows(const QList<TLErrorInfo> &records)
    {
        beginResetModel();
        _cells.clear();
        _tips.clear();
        for (const TLErrorInfo &record : records) {
            QStringList row;
            for (const Column &column : kColumns)
                row.append(FileListerController::cellText(record, QString::fromLatin1(column.identifier)));
            QStringList tips = row;
            // Index 2 is the date column of kColumns; its tip has the time as well, which the cell
            // leaves out. The other tips equal their cells.
            tips[2] = QLocale::system().toString(record.timestamp().toLocalTime(), QLocale::ShortFormat);
            _cells.append(row);
            _tips.append(tips);
        }
        endResetModel();
    }

    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(_cells.size()); }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(std::size(kColumns)); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // A valid index has no negative row or column, so only the upper ends are checked.
        if (!index.isValid() || index.row() >= _cells.size() || index.column() >= int(std::size(kColumns)))
            return {};
        if (role == Qt::DisplayRole)
            return _cells[index.row()][index.column()];
        // The whole text of a cell too narrow for it, the date with its time.
        if (role == Qt::ToolTipRole)
            return _tips[index.row()][index.column()];
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(std::size(kColumns)))
            return {};
        return listerText(kColumns[section].headerKey);
    }

    // Read-only cells.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    // One entry per record and one text per column; _tips has the same shape, so one index serves
    // both.
    QList<QStringList> _cells;
    QList<QStringList> _tips;
};

FileListerView::FileListerView(QWidget *parent) : QWidget(parent)
{
}

void FileListerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    CGContext context(&painter, CGContext::Orientation::YUp, height());
    // The hvui helpers below take no context argument, so this context has to be current while
    // they draw.
    CGContext::CurrentScope current(&context);
    const CGRect F(0, 0, width(), height());
    hvui::HVStaticMethods::buildUpBackgroundInFrame(QRectF(F.minX(), F.minY(), F.width(), F.height()), true);
    // For a view of 600 by 420 this is x 8, y 8, 583 wide and 368 high: 8 points in from the sides
    // and the bottom, and 44 down from the top.
    CGRect D(F.minX() + 8, F.minY() + 8, F.width() - 16 - 1, F.height() - 16 - 36);
    if (_drawTopDivider)
        hvui::drawTopDivider(D);
    D = CGRect(D.minX(), D.minY(), D.width() - 1, D.height());
    hvui::drawButtonsRowDivider(D);
    if (!_table)
        return;
    // The list's frame, y-up in this view.
    const QRect qt = QRect(_table->mapTo(this, QPoint(0, 0)), _table->size());
    // Turns the table's y-down place into y-up: a table at y = 88, 240 high, in a view 420 high
    // has its lower edge at 420 − 88 − 240 = 92.
    const CGRect S(qt.x(), height() - qt.y() - qt.height(), qt.width(), qt.height());
    context.saveGState();
    // Keeps the edges of the band sharp, without blended pixels.
    context.setShouldAntialias(false);
    context.setRGBFillColor(0.9f, 0.9f, 0.9f, 1);
    // The band hangs from the list's lower edge. With that edge at 92 it spans 71 to 92 from the
    // bottom, which is 328 to 349 from the top, where build() puts the path label (329, 19 high).
    context.fillRect(CGRect(S.minX(), S.minY() - 21, S.width(), 21));
    context.setRGBStrokeColor(0.75f, 0.75f, 0.75f, 1);
    context.strokeRect(CGRect(S.minX(), S.minY() - 22, S.width() - 1, 21));
    context.setShouldAntialias(true);
    context.restoreGState();
}

// The "FileLister" interface: the window, its content view and the outlets, placed y-down.
struct FileListerOutlets {
    // Makes the widgets and sets the controller's outlets; an owner of another class is left
    // untouched. The window has no parent and belongs to the controller, while the rest are
    // children of the content view.
    static void build(QObject *owner)
    {
        auto *c = qobject_cast<FileListerController *>(owner);
        if (!c)
            return;
        c->_window = new hvui::HVFramelessWindow(QRect(0, 0, kListerWindowWidth, kListerWindowHeight));
        auto *view = new FileListerView(c->_window);
        view->setGeometry(0, 0, kListerWindowWidth, kListerWindowHeight);
        c->_fileListerView = view;
        c->_fWindowTitleTF = new QLabel(view);
        c->_fWindowTitleTF->setGeometry(20, 12, 560, 20);
        c->_guidanceText = new QLabel(view);
        c->_guidanceText->setGeometry(20, 40, 560, 32);
        c->_guidanceText->setWordWrap(true);
        c->_tableView = new QTableView(view);
        c->_tableView->setGeometry(20, 88, 560, 240);
        // paintEvent() places the grey band by the table's frame, and draws no band without a
        // table.
        view->setTable(c->_tableView);
        // In the grey band under the list.
        c->_pathTF = new QLabel(view);
        c->_pathTF->setGeometry(24, 329, 552, 19);
        c->_fInfoButton = new hvui::GradButton(view);
        c->_fInfoButton->setGeometry(20, 372, 36, 36);
        c->_fButton1 = new hvui::GradButton(view);
        // The right edge is at 600 − 20 = 580, in line with that of the list (20 + 560).
        c->_fButton1->setGeometry(kListerWindowWidth - 20 - 110, 374, 110, 32);
    }
};

namespace {
// Registered as the program's static objects are set up, so the name is known by the time main
// code calls create().
const bool kFileListerInterfaceRegistered = [] {
    platform::ui::InterfaceRegistry::instance().registerInterface(QStringLiteral("FileLister"),
                                                                  &FileListerOutlets::build);
    return true;
}();
} // namespace

FileListerController::FileListerController() = default;

FileListerController::~FileListerController()
{
    // The content view and its table go with the window. The model is a child of the controller,
    // so it is destroyed after them, by the QObject base.
    delete _window;
}

std::unique_ptr<FileListerController> FileListerController::create()
{
    (void)kFileListerInterfaceRegistered;
    std::unique_ptr<FileListerController> controller(new FileListerController);
    // The window is passed as a function because _window is not set until build() has run. On
    // failure the controller is deleted on return.
    if (!loadWindowInterface(QStringLiteral("FileLister"), controller.get(), [&] { return controller->_window; },
                             QStringLiteral("<FileListerController> init> FileLister not loaded")))
        return nullptr;
    controller->awakeFromNib();
    showInFront(controller->_window);
    return controller;
}

void FileListerController::awakeFromNib()
{
    hvui::HVStaticMethods::prepareButton(_fInfoButton);
    _fInfoButton->setFScheme(4);
    _fInfoButton->setFRolloverFlag(true);
    _fInfoButton->cell()->setTarget(this);
    // The action is given by name, so renaming the method means changing this text too; the same
    // holds for "doClose".
    _fInfoButton->cell()->setAction(QByteArrayLiteral("doInfo"));

    hvui::HVStaticMethods::prepareButton(_fButton1);
    _fButton1->setFRolloverFlag(true);
    _fButton1->setFShadowFlag(true);
    _fButton1->setText(listerText("GENERIC_BUTTON_CLOSE"));
    _fButton1->cell()->setTarget(this);
    _fButton1->cell()->setAction(QByteArrayLiteral("doClose"));

    _fileListerView->setDrawTopDivider(true);
    _fWindowTitleTF->setTextFormat(Qt::PlainText);
    _fWindowTitleTF->setText(listerText("GENERIC_LABEL_HVKESTROVE"));
    _guidanceText->setTextFormat(Qt::PlainText);
    _pathTF->setTextFormat(Qt::PlainText);

    _model = new FileListerModel(this);
    // Has to come before the column widths and the selection signal: without a model the header
    // has no sections to resize, and setModel() gives the view a new selection model.
    _tableView->setModel(_model);
    _tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Whole rows, one at a time: selectedRows() reports only rows selected across their full
    // width, and tableViewSelectionDidChange() reads just the first.
    _tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    _tableView->verticalHeader()->hide();
    _tableView->setWordWrap(false);
    QFont small(QStringLiteral("Helvetica"));
    small.setPixelSize(11);
    _tableView->setFont(small);
    _tableView->horizontalHeader()->setFont(small);
    _tableView->verticalHeader()->setDefaultSectionSize(18);
    for (int i = 0; i < int(std::size(kColumns)); ++i)
        if (kColumns[i].width > 0)
            _tableView->setColumnWidth(i, kColumns[i].width);
    _tableView->horizontalHeader()->setStretchLastSection(true);
    connect(_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
}

// Makes the text of one cell, picked by a kColumns identifier; an unknown identifier gives the
// empty text.
QString FileListerController::cellText(const TLErrorInfo &record, const QString &identifier)
{
    if (identifier == QLatin1String("name"))
        return record.fileName();
    if (identifier == QLatin1String("size")) {
        // The file's own size: a link is measured, never what it points at.
        struct stat st {};
        const QByteArray path = record.path().toLocal8Bit();
        // A record without a path, or a file that is gone or cannot be examined, shows "0" and
        // still keeps its row.
        if (path.isEmpty() || ::lstat(path.constData(), &st) != 0)
            return QStringLiteral("0");
        return hvui::HVStaticMethods::humanReadableSizeOfBytes(std::uint64_t(st.st_size), false);
    }
    // The day in the user's short format: the column is narrow.
    if (identifier == QLatin1String("date"))
        return QLocale::system().toString(record.timestamp().toLocalTime().date(), QLocale::ShortFormat);
    if (identifier == QLatin1String("reason"))
        return record.expandedMessage();
    return QString();
}

void FileListerController::setDataDictionary(const QMap<QString, TLErrorInfo> &records)
{
    _dataDictionary = records;
    // QMap returns its keys in ascending order, and the rows are built in that order, so row n of
    // the table is key n here. tableViewSelectionDidChange() depends on this.
    _arrayOfKeys = records.keys();
    QList<TLErrorInfo> rows;
    rows.reserve(_arrayOfKeys.size());
    for (const QString &key : std::as_const(_arrayOfKeys))
        rows.append(records.value(key));
    // Before awakeFromNib() has made the model, only the records and keys are kept.
    if (_model)
        _model->setRows(rows);
}

void FileListerController::setNotification(const QString &value)
{
    setGreyText(_guidanceText, value);
}

void FileListerController::setPathTFStringValue(const QString &value)
{
    setGreyText(_pathTF, value);
}

void FileListerController::doClose(QObject *)
{
    // Set before the session is stopped, so the value is in place when the modal loop returns.
    _fButtonValue = 1;
    platform::ui::ModalSession::stopModal();
}

void FileListerController::doInfo(QObject *)
{
}

void FileListerController::tableViewSelectionDidChange()
{
    const QModelIndexList rows = _tableView->selectionModel()->selectedRows();
    // No row selected: the path stays.
    if (rows.isEmpty())
        return;
    const int row = rows.first().row();
    if (row < 0 || row >= _arrayOfKeys.size())
        return;
    // From row to key to record: row 2 takes the third key and shows the path stored under it.
    setPathTFStringValue(_dataDictionary.value(_arrayOfKeys[row]).path());
}

} // namespace hvapp
