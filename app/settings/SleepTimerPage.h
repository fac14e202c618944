#pragma once

#include <QObject>

class QComboBox;

namespace hvapp {

class DriveSettingsClient;
class DriveSettingsWindow;
class SettingsHost;

// The sleep timer page: the drive's timer shown by the menu's index, and set. Main thread only.
class SleepTimerPage final : public QObject {
    Q_OBJECT
public:
    SleepTimerPage(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client);
    // The entry set-up: the drive's index selected (0 when it cannot be read).
    void prepare();
    // The set button: the chosen index sent. The confirmation only when the request answered 0, the
    // drive's status is 0 and the service still lists the drive; otherwise "Basso", the error text,
    // and the drive's index read again.
    Q_INVOKABLE void doSleepTimeApply(QObject *sender = nullptr);

private:
    QComboBox *menu() const;

    SettingsHost &_host;
    DriveSettingsWindow &_window;
    DriveSettingsClient &_client;
};

} // namespace hvapp
