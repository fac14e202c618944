#pragma once

#include "app/settings/SettingsHost.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace hvui {
class GradButton;
}

namespace hvapp {

// What the software pages ask of the world outside the window's widgets: the daemon, the source
// tally and the two dialogs. The window gives one reaching the engine client; tests their own.
class SoftwareSettingsServices {
public:
    virtual ~SoftwareSettingsServices() = default;
    // Every plan of the user keeps `versions` versions; false when the change could not be made.
    virtual bool setBackupDepth(int versions) = 0;
    // The daemon's throttling on or off (a refusal is logged by the connection).
    virtual void enableThrottling(bool enable) = 0;
    // Starts the source tally again; it waits for a running scan without blocking the window.
    virtual void restartTally() = 0;
    // The retrieve-folder change question: 1 cancel the change, 2 continue with it.
    virtual int askRetrieveFolderChange() = 0;
    // A folder chosen in the folder dialog opening at `start`, or none when the user cancelled.
    virtual std::optional<QString> chooseFolder(const QString &start) = 0;
};

// The software pages' widgets in the window (any may be null).
struct SoftwareSettingsControls {
    // The page buttons: number of versions, throttling, retrieve folder, preferences.
    std::array<hvui::GradButton *, 4> pageButtons{};
    QLineEdit *depthField = nullptr;      // fDepthTF
    QSpinBox *depthStepper = nullptr;     // _depthAdjuster
    hvui::GradButton *applyDepth = nullptr;
    QCheckBox *throttling = nullptr;      // _deviceSettingsCBThrottling
    QLineEdit *restorePath = nullptr;     // fRestorePathTF
    hvui::GradButton *applyFolder = nullptr;
    hvui::GradButton *browse = nullptr;
    QCheckBox *autoLaunch = nullptr;      // _deviceSettingsPrefCBAutoLaunch
    QCheckBox *autoCheckUpdates = nullptr; // _deviceSettingsPrefUpdateCB
};

// The software settings pages (states 5 number of versions, 6 throttling, 7 retrieve folder, 8
// preferences): bringing a page in, and what each page changes. Settings are the user defaults
// under "values.Kestrove...SettingKey"; the retrieve folder is stored as typed and read with a
// leading "~" expanded. Main thread only.
class SoftwareSettingsPages final : public QObject {
    Q_OBJECT
public:
    explicit SoftwareSettingsPages(SettingsHost &host) : _host(host) {}

    // Connects the page's widgets (the kit buttons' actions are this object's): the page buttons ask `requestState` for states 5 to 8, the
    // fields follow their rules as they change, the Apply, Browse and check boxes act.
    void attach(const SoftwareSettingsControls &controls, SoftwareSettingsServices &services,
                std::function<void(int)> requestState);

    // Opens the page of state 5 to 8. Ignored while a page swap runs or for another state. A page
    // already shown (the selected software setting is its code) is only unhidden; another one
    // fades in. The number of versions shows the stored value; the retrieve folder shows the
    // class-wide retrieve-folder text, and its folder is made first when nothing is at the
    // setting's path (one level; a failure is ignored).
    void doSoftwareSettings(int state);
    // The page buttons' actions: states 5, 6, 7 and 8 asked of the window.
    Q_INVOKABLE void doShowDepth(QObject *sender = nullptr);
    Q_INVOKABLE void doShowThrottling(QObject *sender = nullptr);
    Q_INVOKABLE void doShowRestoreFolder(QObject *sender = nullptr);
    Q_INVOKABLE void doShowPreferences(QObject *sender = nullptr);

    Q_INVOKABLE void applyDepth(QObject *sender = nullptr);
    Q_INVOKABLE void applyThrottling(QObject *sender = nullptr);
    // The change question; "continue" stores the field's text as typed. Either answer restarts
    // the tally.
    Q_INVOKABLE void applyRestoreFolder(QObject *sender = nullptr);
    // The folder dialog at the setting; a chosen folder goes into the field (not yet stored).
    Q_INVOKABLE void applyBrowseToFolder(QObject *sender = nullptr);
    // The stored folder, "~" expanded, into the field.
    Q_INVOKABLE void doTransferRestoreFolder(QObject *sender = nullptr);
    Q_INVOKABLE void applyAutoLaunchPreferences(QObject *sender = nullptr);
    Q_INVOKABLE void applyAutoCheckUpdatesPreferences(QObject *sender = nullptr);

    // The retrieve-folder field names a folder ("~" expanded; a link to a folder counts).
    bool isPathValid() const;
    // The field rules, after each change of its text.
    void restorePathDidChange();
    void depthDidChange();

    // The text the number-of-versions rule leaves: a whole number (optional sign, surrounding white
    // space allowed) of 0 or less, or text that is not one, gives "1"; over 25 gives "25";
    // anything else stays as it is.
    static QString clampedDepthText(const QString &text);
    // The retrieve-folder setting as stored, and with a leading "~" expanded.
    static QString storedRestoreFolder();
    static QString expandedRestoreFolder();

    static constexpr int kMinimumDepth = 1;
    static constexpr int kMaximumDepth = 25;

private:
    void askFor(int state);
    void setApplyFolderEnabled(bool enabled);

    SettingsHost &_host;
    SoftwareSettingsControls _c;
    SoftwareSettingsServices *_services = nullptr;
    std::function<void(int)> _requestState;
};

} // namespace hvapp
