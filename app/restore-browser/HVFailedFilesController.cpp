/*
 * Shows the files that failed as a sheet over a window: path, reason and size per row, with a
 * Close button. One shared controller holds the rows; setData() replaces them and resets the
 * model, which keeps no copy and asks objectValue() for each cell. The interface is registered
 * during static initialisation, loaded by the constructor, and loaded again by window() if the
 * window has been destroyed since. beginSheetForWindow() hands the window to the one it blocks,
 * and close() takes it back for the next use.
 */
#include "app/restore-browser/HVFailedFilesController.h"

#include "logkit/FRLogger.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "uikit/GradButton.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVStaticMethods.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTableView>

namespace hvapp {

namespace {

constexpr int kFailedFilesSheetWidth = 620;
constexpr int kFailedFilesSheetHeight = 360;

QString failedFilesText(const char *key)
{
    return platform::ui::MainBundle::localizedString(QString::fromLatin1(key));
}

struct FailedFilesColumn {
    const char *identifier;
    const char *headerKey;
    int width; // 0: fills the rest
};

// The order the sheet shows them in.
const FailedFilesColumn kFailedFilesColumns[] = {
    {"name", "GENERIC_TABLECOLUMN_NAME", 240},
    {"reason", "GENERIC_TABELCOLUMN_REASON", 0},
    {"size", "GENERIC_TABLECOLUMN_SIZE", 70},
};

// The sheet's background, the kit's window background.
class FailedFilesView final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        platform::ui::CGContext context(&painter, platform::ui::CGContext::Orientation::YUp, height());
        platform::ui::CGContext::CurrentScope current(&context);
        hvui::HVStaticMethods::buildUpBackgroundInFrame(QRectF(0, 0, width(), height()), true);
    }
};

} // namespace

// The table's rows, read from the controller's data as the view asks.
class HVFailedFilesModel final : public QAbstractTableModel {
public:
    // The controller is also the QObject parent, so the model is deleted with it and can use the
    // bare pointer without a check.
    explicit HVFailedFilesModel(HVFailedFilesController *controller) : QAbstractTableModel(controller), _controller(controller) {}

    // A reset makes the view ask for counts and cells anew; it also drops the selection.
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : _controller->numberOfRows(); }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(std::size(kFailedFilesColumns)); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.column() >= int(std::size(kFailedFilesColumns)))
            return {};
        const QString text = _controller->objectValue(QString::fromLatin1(kFailedFilesColumns[index.column()].identifier), index.row());
        if (role == Qt::DisplayRole)
            return text;
        // The whole text of a cell too narrow for it, escaped: a tool tip would read markup.
        if (role == Qt::ToolTipRole)
            return QString(QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>"));
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= int(std::size(kFailedFilesColumns)))
            return {};
        return failedFilesText(kFailedFilesColumns[section].headerKey);
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    HVFailedFilesController *_controller;
};

// The "FailedFiles" interface: the window, its background, the title, the table and the Close
// button, placed y-down.
struct HVFailedFilesOutlets {
    static void build(QObject *owner)
    {
        auto *c = qobject_cast<HVFailedFilesController *>(owner);
        if (!c)
            return;
        // The view is a child of the window, and the label, table and button are children of the
        // view, so deleting the window removes them all.
        c->_window = new hvui::HVFramelessWindow(QRect(0, 0, kFailedFilesSheetWidth, kFailedFilesSheetHeight));
        auto *view = new FailedFilesView(c->_window);
        view->setGeometry(0, 0, kFailedFilesSheetWidth, kFailedFilesSheetHeight);
        c->_titleField = new QLabel(view);
        c->_titleField->setGeometry(20, 14, kFailedFilesSheetWidth - 40, 20);
        c->_tableView = new QTableView(view);
        // The 64 leaves room for the button: the table is 360 - 44 - 64 = 252 high and ends at
        // 296, and the button starts at 360 - 48 = 312.
        c->_tableView->setGeometry(20, 44, kFailedFilesSheetWidth - 40, kFailedFilesSheetHeight - 44 - 64);
        c->_closeButton = new hvui::GradButton(view);
        c->_closeButton->setGeometry(kFailedFilesSheetWidth - 20 - 110, kFailedFilesSheetHeight - 48, 110, 32);
    }
};

namespace {
const bool kFailedFilesInterfaceRegistered = [] {
    platform::ui::InterfaceRegistry::instance().registerInterface(HVFailedFilesController::interfaceName(),
                                                                  &HVFailedFilesOutlets::build);
    return true;
}();
} // namespace

HVFailedFilesController &HVFailedFilesController::instance()
{
    // Kept for the process's life, as the sheet is reused.
    static HVFailedFilesController *shared = new HVFailedFilesController;
    return *shared;
}

HVFailedFilesController::HVFailedFilesController()
{
    // Has to exist before load(), as awakeFromNib() gives it to the table.
    _model = new HVFailedFilesModel(this);
    load();
}

HVFailedFilesController::~HVFailedFilesController()
{
    // The window is no child of the controller. If a parent window has already destroyed it, the
    // guarded pointer is null and the delete does nothing.
    delete _window.data();
}

bool HVFailedFilesController::load()
{
    (void)kFailedFilesInterfaceRegistered;
    if (!platform::ui::InterfaceRegistry::instance().load(interfaceName(), this) || !_window || !_tableView ||
        !_closeButton || !_titleField) {
        FERROW_LOG(3, QStringLiteral("FailedFiles not loaded"));
        return false;
    }
    return true;
}

void HVFailedFilesController::awakeFromNib()
{
    _window->setWindowTitle(failedFilesText("GENERIC_LABEL_HVKESTROVE"));
    _titleField->setTextFormat(Qt::PlainText);
    _titleField->setText(failedFilesText("GENERIC_LABEL_HVKESTROVE"));
    QFont bold(QStringLiteral("Helvetica"));
    bold.setBold(true);
    bold.setPixelSize(13);
    _titleField->setFont(bold);

    hvui::HVStaticMethods::prepareButton(_closeButton);
    _closeButton->setFRolloverFlag(true);
    _closeButton->setFShadowFlag(true);
    _closeButton->setText(failedFilesText("GENERIC_BUTTON_CLOSE"));
    _closeButton->cell()->setTarget(this);
    _closeButton->cell()->setAction(QByteArrayLiteral("close"));

    _tableView->setModel(_model);
    _tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    _tableView->setTextElideMode(Qt::ElideMiddle);
    _tableView->verticalHeader()->hide();
    _tableView->setWordWrap(false);
    QFont small(QStringLiteral("Helvetica"));
    small.setPixelSize(11);
    _tableView->setFont(small);
    _tableView->horizontalHeader()->setFont(small);
    _tableView->verticalHeader()->setDefaultSectionSize(18);
    // Sections exist only once the model is set, so the widths and the stretch mode have to come
    // after setModel().
    for (int i = 0; i < int(std::size(kFailedFilesColumns)); ++i)
        if (kFailedFilesColumns[i].width > 0)
            _tableView->setColumnWidth(i, kFailedFilesColumns[i].width);
    // Section 1 is "reason", the column with width 0. It takes what is left of the table's 580,
    // about 580 - 240 - 70 = 270. The index is written out, so it has to follow any reordering of
    // kFailedFilesColumns.
    _tableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
}

// Can still be null when loading fails, so callers have to check. The rows live in _data and
// survive the loss of the window.
hvui::HVFramelessWindow *HVFailedFilesController::window()
{
    if (!_window)
        load();
    return _window;
}

void HVFailedFilesController::setData(const QList<QVariantMap> &data)
{
    _data = data;
    _model->reload();
}

// The column names differ from the keys of an entry: "name" reads "path" and "reason" reads
// "error". A missing key gives empty text.
QString HVFailedFilesController::objectValue(const QString &column, int row) const
{
    if (row < 0 || row >= _data.size())
        return QString();
    const QVariantMap &entry = _data.at(row);
    if (column == QLatin1StringView("name"))
        return entry.value(QStringLiteral("path")).toString();
    if (column == QLatin1StringView("size"))
        return entry.value(QStringLiteral("size")).toString();
    if (column == QLatin1StringView("reason"))
        return entry.value(QStringLiteral("error")).toString();
    return QStringLiteral("??");
}

void HVFailedFilesController::beginSheetForWindow(QWidget *parent)
{
    hvui::HVFramelessWindow *sheet = window();
    if (!sheet)
        return;
    QWidget *over = parent ? parent->window() : nullptr;
    // A change of window modality takes effect only on a hidden window, so a sheet still showing
    // is hidden first.
    sheet->hide();
    // A window of its own, placed over the top of the window it blocks; that window owns it while
    // it shows, so it never outlives it.
    sheet->setParent(over, sheet->windowFlags() | Qt::Window);
    sheet->setWindowModality(over ? Qt::WindowModal : Qt::ApplicationModal);
    if (over) {
        const QRect frame = over->geometry();
        // Centred over the parent: for one at x 100 with width 980 the sheet goes to 100 + (980 -
        // 620) / 2 = 280. A parent narrower than 620 makes the offset negative, and the sheet
        // sticks out evenly on both sides.
        sheet->move(frame.x() + (frame.width() - sheet->width()) / 2, frame.y() + 22);
    }
    sheet->show();
    sheet->raise();
    sheet->activateWindow();
}

bool HVFailedFilesController::isSheetShown() const
{
    return _window && _window->isVisible();
}

void HVFailedFilesController::close(QObject *)
{
    if (!_window)
        return;
    _window->hide();
    _window->setWindowModality(Qt::NonModal);
    // Without this the parent window would still own the hidden sheet and delete it along with
    // itself.
    _window->setParent(nullptr, _window->windowFlags() | Qt::Window);
}

} // namespace hvapp
