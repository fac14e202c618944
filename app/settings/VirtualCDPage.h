#pragma once

#include <QObject>

class QRadioButton;
class QWidget;

namespace hvapp {

class DriveSettingsClient;
class DriveSettingsWindow;
class SettingsHost;

// The virtual CD page: whether the drive can hide its virtual CD, its state, and the change.
// Main thread only.
class VirtualCDPage final : public QObject {
    Q_OBJECT
public:
    VirtualCDPage(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client);
    // The entry set-up: the layout and the controls by the drive's answers and security state.
    void prepare();
    // A row chosen: the Apply rule.
    Q_INVOKABLE void doMakeHideVCDSelection(QObject *sender = nullptr);
    // Apply: the chosen state sent, then the page prepared again from the drive. A refusal (a
    // result not 0, a status not 0, or a drive the service no longer lists) plays "Basso" and shows
    // the error text.
    Q_INVOKABLE void doApplyHideVCD(QObject *sender = nullptr);
    // Apply enabled exactly while the chosen row differs from the drive's state.
    void syncHideVCDMatrixAndApplyButton();

    // The matrix's chosen row (-1 none).
    int selectedRow() const;
    void selectRow(int row);
    // The vertical origins (y-up in the page) of the four controls: the upper layout, and the lower
    // one 226 points under it.
    struct Layout {
        double matrix, powerCycle, apply, rule;
    };
    static constexpr Layout kUpper{382, 296, 336, 434};
    static constexpr Layout kLower{156, 70, 110, 208};

private:
    QWidget *outlet(const char *name) const;
    QRadioButton *cell(int row) const;
    void layOut(const Layout &layout);
    void enableChoice(bool enable);

    SettingsHost &_host;
    DriveSettingsWindow &_window;
    DriveSettingsClient &_client;
};

} // namespace hvapp
