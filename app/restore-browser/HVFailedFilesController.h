#pragma once

#include "uikit/GradButton.h"
#include "uikit/HVFramelessWindow.h"

#include <QLabel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QVariantMap>

namespace hvapp {

class HVFailedFilesModel;

// The sheet listing the files the last retrieve could not bring back: one row per failed file,
// its path below the backup's root, the reason and its size, with a Close button. The interface
// "FailedFiles" is built in code and registered with platform/ui's InterfaceRegistry. The sheet is
// shown window-modal over the window that asks for it. Every text is plain text, whatever the
// file's name holds. Main thread only.
class HVFailedFilesController : public QObject {
    Q_OBJECT
public:
    static QString interfaceName() { return QStringLiteral("FailedFiles"); }
    // The shared sheet controller, made on first use.
    static HVFailedFilesController &instance();
    ~HVFailedFilesController() override;

    // The rows: maps as the retrieve's failed list holds them ("path", "error", "size"). A new
    // list replaces every row.
    void setData(const QList<QVariantMap> &data);
    QList<QVariantMap> data() const { return _data; }
    int numberOfRows() const { return int(_data.size()); }
    // The cell of a column: "name" the row's "path", "size" its "size", "reason" its "error",
    // any other column "??".
    QString objectValue(const QString &column, int row) const;

    // Shows the sheet window-modal over parent's window (none: application-modal), in front.
    void beginSheetForWindow(QWidget *parent);
    bool isSheetShown() const;
    // Ends the sheet: the window is hidden and no longer blocks its parent.
    Q_INVOKABLE void close(QObject *sender = nullptr);

    // The sheet's window, loaded again when the window it showed over took it with it.
    hvui::HVFramelessWindow *window();
    QLabel *titleField() const { return _titleField; }
    QTableView *tableView() const { return _tableView; }
    hvui::GradButton *closeButton() const { return _closeButton; }

    Q_INVOKABLE void awakeFromNib();

    friend struct HVFailedFilesOutlets;

private:
    HVFailedFilesController();
    bool load();

    QPointer<hvui::HVFramelessWindow> _window;
    QPointer<QLabel> _titleField;
    QPointer<QTableView> _tableView;
    QPointer<hvui::GradButton> _closeButton;
    HVFailedFilesModel *_model = nullptr;
    QList<QVariantMap> _data;
};

} // namespace hvapp
