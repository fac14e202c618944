#pragma once

#include "logkit/FRLoggerChannel.h"

#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

class QTableView;
class QTimer;

namespace ferrow {

class ConsoleTableModel;

// A console: a table of the messages its channel receives, newest first, with the columns "count"
// (the message's sequence number, the oldest 0), "message", "class", "selector", "level" (its name,
// "?" for another level), "thread" and "file" ("name[line]"). Messages arrive on any thread; rows
// are kept under a mutex and the table reloads on the GUI thread, from a timer that looks at an
// atomic reload flag every refreshFrequency seconds (it never waits for another thread).
// Register channel() with the logger; destroying the view removes that channel first, and a message
// arriving meanwhile is dropped. GUI thread for everything but the channel.
class FRConsoleView : public QWidget {
    Q_OBJECT
public:
    // The columns share the view's width: "count" 50, the others (width − 50 − 38) / 6 each.
    explicit FRConsoleView(const QSize &frame, QWidget *parent = nullptr);
    ~FRConsoleView() override;

    static const QStringList &orderedIdentifiers();
    std::shared_ptr<FRLoggerChannel> channel() const;

    double refreshFrequency() const { return _refreshFrequency; }
    void setRefreshFrequency(double seconds);
    // Stops the refreshing; returns at once (nothing to wait for).
    void scheduleToTerminateAndWait();

    QTableView *tableView() const { return _table; }
    // Header title and default width of a column.
    QVariantList defaultTableParameters(const QString &identifier) const { return _defaultTableParameters.value(identifier).toList(); }
    // What the table shows (after the last reload).
    int numberOfRows() const;
    QString objectValue(int row, const QString &identifier) const;
    // The double action on the column at `column` (−1: none): widens it, or gives every column its
    // default width back.
    void tableDoubleAction(int column);
    // Reloads the table now when messages came since the last reload (what the timer does).
    void reloadIfNeeded();

    // Adds a message row (any thread).
    void addMessage(const QString &message, const QString &fileName, std::uint32_t lineNumber, const LogOrigin &origin,
                    const QString &threadName, std::int32_t level);

private:
    class Channel;

    QTableView *_table;
    ConsoleTableModel *_model;
    QTimer *_timer;
    std::shared_ptr<Channel> _channel;
    QVariantMap _defaultTableParameters;
    double _refreshFrequency = 1.0;
    std::mutex _rowsMutex;
    QList<QVariantMap> _rows; // guarded by _rowsMutex: newest first
    std::atomic<int> _haveDataToReload{0};
};

} // namespace ferrow
