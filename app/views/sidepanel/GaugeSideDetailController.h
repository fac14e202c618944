#pragma once

#include "app/views/sidepanel/GaugeSideDetailView.h"

#include "logkit/FRViewController.h"

#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVariantList>

namespace hvapp {

// The controller of one gauge side panel: loads the panel from the interface "GaugeSideDetail",
// knows its type, places it beside the drive strip's pictures (reAlignView) and opens the sheet of
// files that failed to retrieve (viewFiles). The picture centres and the sheet come through
// ViewsHooks; without them the panel stays where it is and no sheet opens. Main thread only.
class GaugeSideDetailController : public ferrow::FRViewController {
    Q_OBJECT
public:
    // The interface's name, registered with platform/ui's InterfaceRegistry on first use.
    static const QString kInterfaceName;
    // Registers the panel's interface (done by the constructor; safe to call again).
    static void registerInterface();

    // Stores the type and loads the interface; the awake hook runs before this returns.
    explicit GaugeSideDetailController(int type, QObject *parent = nullptr);
    ~GaugeSideDetailController() override;

    // Styles the button as a link, gives the panel its type, places it, and starts the failed
    // files' list.
    Q_INVOKABLE void awakeFromNib() override;

    GaugeSideDetailView *gaugeDetailSideView() const;
    // The panel's live rows; callers insert and replace rows in it directly.
    QStringList &getDataArray();
    void setDataArray(const QVariantList &rows);
    void setDataArray(const QStringList &rows);

    // Types 0 and 3: 58 points left of the first picture centre ending; types 1 and 2: 58 points
    // right of the second; 86 × 315 at y 96, in window coordinates converted into the superview's.
    // Fewer than two centres (or another type) change nothing.
    void reAlignView();
    // Hands the retrieve flow's failed files to the failed-files sheet.
    void viewFiles();
    void sheetDidEnd(int returnCode) { Q_UNUSED(returnCode); }

    int viewType() const { return _viewType; }
    QPushButton *viewFilesButtonOutlet() const { return _viewFilesButton; }
    void setViewFilesButtonOutlet(QPushButton *button) { _viewFilesButton = button; }
    const QStringList &failedFilesArray() const { return _failedFilesArray; }

    // "controller %p\n<frame>\n<rows joined by newlines>".
    QString description() const;

private:
    int _viewType;
    QPointer<QPushButton> _viewFilesButton;
    QStringList _failedFilesArray;
    QStringList _noRows;
};

} // namespace hvapp
