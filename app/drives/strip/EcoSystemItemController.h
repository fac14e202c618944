#pragma once

#include "app/drives/strip/DriveRecord.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace hvui {
class GradButton;
}

namespace hvapp {

// One drive of the drive strip: its record (the identifier) and its icon button (the kit's
// drive-strip scheme, 138 × 105) in a view of its own. A click on the icon goes out as
// iconClicked(), which the inventory connects; the item knows nothing of it. The item owns its
// view unless the strip took it. Main thread only.
class EcoSystemItemController : public QObject {
    Q_OBJECT
public:
    enum class Side { Source, Destination };

    EcoSystemItemController(DriveRecordPtr record, Side side, QObject *parent = nullptr);
    ~EcoSystemItemController() override;

    DriveRecordPtr identifier() const { return _identifier; }
    void setIdentifier(DriveRecordPtr record) { _identifier = std::move(record); }
    Side side() const { return _side; }
    QWidget *view() const { return _view.data(); }
    hvui::GradButton *fEcoItemButton() const { return _button; }

    // The icon button's action.
    Q_INVOKABLE void iconButtonClicked(QObject *sender);

signals:
    void iconClicked(hvui::GradButton *button);

private:
    DriveRecordPtr _identifier;
    const Side _side;
    QPointer<QWidget> _view;
    hvui::GradButton *_button = nullptr; // child of _view
};

} // namespace hvapp
