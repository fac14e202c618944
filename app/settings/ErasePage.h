#pragma once

#include "app/drives/flows/EraseSender.h"

#include <QObject>

namespace hvapp {

class DriveSettingsWindow;
class DiagnosticsPage;
class SettingsHost;

// The erase page: the confirmation box gates the erase button; the erase itself is the window's
// (doEraseDriveApply) with this page as its sender. Main thread only.
class ErasePage final : public QObject, public EraseSender {
    Q_OBJECT
public:
    ErasePage(SettingsHost &host, DriveSettingsWindow &window, DiagnosticsPage &progress);

    // The set-up after the page is brought in: the box turned off (through its click) if on.
    void prepareAfterBringingIn();
    // The box's action: the erase button disabled exactly when the box is off.
    Q_INVOKABLE void doEraseDriveIUnderstand(QObject *sender = nullptr);
    // The erase button's action: the tabs, the erase and the back buttons disabled while the erase
    // runs, enabled again whatever its outcome. The erase's result.
    Q_INVOKABLE int doEraseDriveApplyChangingSender(QObject *sender = nullptr);

    // EraseSender
    QLabel *progressLabel() override;
    QLabel *statusLine() override;
    void setGuidanceText(const QString &text) override;
    void setupIndeterminateDiagnosticsProgressIndicator() override;
    void takeDownDiagnosticsProgressIndicator() override;

private:
    SettingsHost &_host;
    DriveSettingsWindow &_window;
    DiagnosticsPage &_progress;
};

} // namespace hvapp
