#pragma once

#include "platform/ui/CGGeometry.h"

#include <QList>
#include <QObject>
#include <QPointF>
#include <QWidget>

#include <memory>

class QHeaderView;

namespace hvapp {

class DirectoryDataModel;
class GaugeView;
class HVTableView;
class Scale;

// A sample view holding a table.
class FirstTypeView : public QWidget {
    Q_OBJECT
public:
    explicit FirstTypeView(QWidget *parent = nullptr);
    HVTableView *fTableView() const { return _tableView; }

private:
    HVTableView *_tableView;
};

// A sample view with a table and its header; it draws nothing itself.
class SecondTypeView : public QWidget {
    Q_OBJECT
public:
    explicit SecondTypeView(QWidget *parent = nullptr);
    HVTableView *fTableView() const { return _tableView; }
    QHeaderView *fTableHeaderView() const;

private:
    HVTableView *_tableView;
};

// A sample view: a guide outline round its bounds and the sample text "Active Tab", white and
// then grey one point above it (a white shadow under the grey).
class BoilerplateView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A design-time sample window of the views: two sample tables fed by one data model, a capacity
// gauge with a scale beside it, and a BoilerplateView. Opened only by the views sampler and the
// tests. Main thread only.
class BoilerplateViews : public QObject {
    Q_OBJECT
public:
    // The window of the "BoilerplateViews" interface, in front as the key window; null (with
    // "BoilerplateViews.xib not loaded!" logged) when the interface cannot be loaded.
    static std::unique_ptr<BoilerplateViews> create();
    // Registers the interface (done on first use; safe to call again).
    static void registerInterface();
    ~BoilerplateViews() override;

    QWidget *window() const { return _window; }
    FirstTypeView *firstTypeView() const { return _firstTypeView; }
    SecondTypeView *secondTypeView() const { return _secondTypeView; }
    DirectoryDataModel *dataContainer() const { return _dataContainer; }
    GaugeView *sampleGauge() const { return _gauge; }
    Scale *sampleScale() const { return _scale; }
    BoilerplateView *boilerplateView() const { return _boilerplateView; }

    // Both tables show the second sample set.
    Q_INVOKABLE void updateDataModel(QObject *sender = nullptr);
    void doInventoryScreen() {}
    void beBackupReady() {}

    platform::ui::CGPoint fBar1Origin() const { return _fBar1Origin; }
    platform::ui::CGPoint fBar2Origin() const { return _fBar2Origin; }
    // Moves the bar when there is one (the bar list is never filled, so none moves).
    void setFBar1Origin(platform::ui::CGPoint origin);
    void setFBar2Origin(platform::ui::CGPoint origin);
    QList<platform::ui::CGPoint> fArrayOfCenterPoints() const { return _fArrayOfCenterPoints; }
    // Bar 1 at (50, 120), bar 2 at (W − 173, 120) for a content view W wide, and the centre points
    // (70, 120) and (W − 173, 120).
    void setBarCenterPoints();

    friend struct BoilerplateViewsOutlets;

private:
    BoilerplateViews() = default;
    void awakeFromNib();
    void moveBar(int index, platform::ui::CGPoint origin);

    QWidget *_window = nullptr;
    FirstTypeView *_firstTypeView = nullptr;
    SecondTypeView *_secondTypeView = nullptr;
    DirectoryDataModel *_dataContainer = nullptr;
    GaugeView *_gauge = nullptr;
    Scale *_scale = nullptr;
    BoilerplateView *_boilerplateView = nullptr;
    platform::ui::CGPoint _fBar1Origin;
    platform::ui::CGPoint _fBar2Origin;
    QList<QWidget *> _fArrayOfGradBars;
    QList<platform::ui::CGPoint> _fArrayOfCenterPoints;
};

} // namespace hvapp
