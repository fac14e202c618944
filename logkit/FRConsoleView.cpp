/*
 * Shows log messages in a table while keeping logging threads away from the widgets. The logger
 * calls the channel, which passes the message to addMessage; that puts a row at the front of _rows
 * under _rowsMutex and raises _haveDataToReload. A timer runs reloadIfNeeded, which lowers the
 * flag and hands a copy of the rows to the model, so many messages between two ticks cost one
 * table reset. On destruction the channel is removed and detached before the timer stops and the
 * members go.
 */
#include "logkit/FRConsoleView.h"

#include "logkit/FRLogger.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>

namespace ferrow {

// The rows the table shows: a copy taken on the GUI thread at each reload.
class ConsoleTableModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setRows(QList<QVariantMap> rows)
    {
        beginResetModel();
        _rows = std::move(rows);
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(FRConsoleView::orderedIdentifiers().size());
    }
    QString text(int row, const QString &identifier) const
    {
        if (row < 0 || row >= _rows.size())
            return QString();
        // The newest message is row 0, so counting from the end gives a message a number that
        // stays the same as others arrive: of three rows, row 0 shows 2 and row 2 shows 0.
        if (identifier == QLatin1String("count"))
            return QString::number(_rows.size() - row - 1);
        return _rows.at(row).value(identifier).toString();
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return text(index.row(), FRConsoleView::orderedIdentifiers().value(index.column()));
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        QString title = FRConsoleView::orderedIdentifiers().value(section);
        // Turns "message" into "Message". An unknown section gives an empty title, which has no
        // first character to change.
        if (!title.isEmpty())
            title[0] = title[0].toUpper();
        return title;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    QList<QVariantMap> _rows;
};

// The channel the view owns: it delivers to the view until the view detaches it.
class FRConsoleView::Channel : public FRLoggerChannel {
public:
    explicit Channel(FRConsoleView *view) : _view(view) {}
    void detach()
    {
        // logMessage holds the same mutex while it delivers, so this waits for a delivery in
        // progress; once it returns, later messages are dropped.
        std::lock_guard<std::mutex> hold(_mutex);
        _view = nullptr;
    }
    void logMessage(const QString &message, const QString &fileName, std::uint32_t lineNumber, const LogOrigin &origin,
                    const QString &threadName, std::int32_t level) override
    {
        std::lock_guard<std::mutex> hold(_mutex);
        // The lock is kept through the call, so the view cannot detach between the test and the
        // use. addMessage takes _rowsMutex inside it, which sets the lock order: _mutex first.
        if (_view)
            _view->addMessage(message, fileName, lineNumber, origin, threadName, level);
    }

private:
    std::mutex _mutex;
    FRConsoleView *_view; // guarded by _mutex; null once the view is going
};

const QStringList &FRConsoleView::orderedIdentifiers()
{
    // This order is the column order. "count" must stay first, because the width code treats
    // column 0 as special, and it is computed by the model and not stored in a row.
    static const QStringList identifiers{QStringLiteral("count"),    QStringLiteral("message"), QStringLiteral("class"),
                                         QStringLiteral("selector"), QStringLiteral("level"),   QStringLiteral("thread"),
                                         QStringLiteral("file")};
    return identifiers;
}

FRConsoleView::FRConsoleView(const QSize &frame, QWidget *parent)
    : QWidget(parent), _table(new QTableView(this)), _model(new ConsoleTableModel(this)), _timer(new QTimer(this)),
      _channel(std::make_shared<Channel>(this))
{
    resize(frame);
    _table->setGeometry(0, 0, frame.width(), frame.height());
    _table->setModel(_model);
    const QStringList &identifiers = orderedIdentifiers();
    // The six columns after "count" share what is left: a frame 688 wide gives (688 - 50 - 38) / 6
    // = 100 for each.
    const double otherWidth = (frame.width() - 50 - 38) / double(identifiers.size() - 1);
    for (int i = 0; i < identifiers.size(); ++i) {
        const QString &identifier = identifiers.at(i);
        const double width = i == 0 ? 50 : otherWidth;
        // Title and width are kept in this order; tableDoubleAction reads the width back as
        // element 1.
        _defaultTableParameters.insert(identifier, QVariantList{_model->headerData(i, Qt::Horizontal, Qt::DisplayRole), width});
        _table->setColumnWidth(i, int(width));
    }
    _table->horizontalHeader()->setStretchLastSection(true);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setAlternatingRowColors(true);
    _table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(_table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) { tableDoubleAction(index.column()); });
    connect(_timer, &QTimer::timeout, this, &FRConsoleView::reloadIfNeeded);
    // The value is an interval in seconds, despite its name: 0.5 would mean a tick every 500
    // milliseconds.
    _timer->start(int(_refreshFrequency * 1000));
}

FRConsoleView::~FRConsoleView()
{
    // The channel goes first: no message reaches a view being destroyed.
    FRLogger::instance().removeChannel(_channel);
    // Removal alone is not enough, since channel() hands out shared pointers and another holder
    // may still deliver a message.
    _channel->detach();
    scheduleToTerminateAndWait();
}

std::shared_ptr<FRLoggerChannel> FRConsoleView::channel() const
{
    return _channel;
}

void FRConsoleView::setRefreshFrequency(double seconds)
{
    _refreshFrequency = seconds;
    // A running timer starts again with the new interval; a stopped one stays stopped, and just
    // the value is kept.
    if (_timer->isActive())
        _timer->start(int(seconds * 1000));
}

void FRConsoleView::scheduleToTerminateAndWait()
{
    // The timer fires in the thread the view lives in, so when this is called from that thread no
    // reload can be half done and there is nothing to wait for.
    _timer->stop();
}

void FRConsoleView::addMessage(const QString &message, const QString &fileName, std::uint32_t lineNumber,
                               const LogOrigin &origin, const QString &threadName, std::int32_t level)
{
    // Built before the lock is taken, so other threads wait just for the insertion. The file
    // column joins name and line: "App.cpp" and 42 give "App.cpp[42]".
    QVariantMap row{{QStringLiteral("message"), message},
                    {QStringLiteral("class"), origin.className},
                    {QStringLiteral("selector"), origin.selector},
                    {QStringLiteral("level"), levelName(level)},
                    {QStringLiteral("thread"), threadName},
                    {QStringLiteral("file"), QStringLiteral("%1[%2]").arg(fileName).arg(lineNumber)}};
    {
        std::lock_guard<std::mutex> hold(_rowsMutex);
        _rows.prepend(std::move(row));
    }
    int expected = 0;
    // Raised after the row is in the list. The other way round, a tick in between could lower the
    // flag, copy the list without this row and leave it unseen until the next message.
    _haveDataToReload.compare_exchange_strong(expected, 1);
}

void FRConsoleView::reloadIfNeeded()
{
    int expected = 1;
    // Lowered before the copy: a message that arrives meanwhile raises the flag again and is
    // picked up at the next tick, at worst with one needless reload.
    if (!_haveDataToReload.compare_exchange_strong(expected, 0))
        return;
    QList<QVariantMap> rows;
    {
        std::lock_guard<std::mutex> hold(_rowsMutex);
        // Copied under the lock, while the table reset below runs outside it, so logging threads
        // do not wait for the table.
        rows = _rows;
    }
    _model->setRows(std::move(rows));
}

int FRConsoleView::numberOfRows() const
{
    // Counts the rows the table shows; messages added since the last reload are not included.
    return _model->rowCount();
}

QString FRConsoleView::objectValue(int row, const QString &identifier) const
{
    return _model->text(row, identifier);
}

void FRConsoleView::tableDoubleAction(int column)
{
    const int columns = int(orderedIdentifiers().size());
    if (column <= 0 || column >= columns)
        return; // no column, or the "count" column
    const double w = width();
    const double countWidth = _table->columnWidth(0);
    // The "message" entry stands for the other columns too, since all but "count" were given the
    // same default width.
    const double defaultWidth = _defaultTableParameters.value(orderedIdentifiers().at(1)).toList().value(1).toDouble();
    const double wide = w / 1.5;
    // Switches a column between wide and default. In a view 600 wide, wide is 400: a column under
    // 360 grows to 400 and the five others get (600 - 400 - 50) / 5 = 30 each. A second double
    // click finds 400, not under 360 but above the default, and restores the default widths.
    if (_table->columnWidth(column) < wide - 40) {
        const double others = (w - wide - countWidth) / (columns - 2);
        for (int i = 1; i < columns; ++i)
            _table->setColumnWidth(i, int(i == column ? wide : others));
    } else if (_table->columnWidth(column) > defaultWidth + 5) {
        for (int i = 1; i < columns; ++i)
            _table->setColumnWidth(i, int(defaultWidth));
    }
}

} // namespace ferrow
