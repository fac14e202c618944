#pragma once

#include "app/settings/SoftwareSettingsPages.h"

#include <QPointer>
#include <QWidget>

namespace hvapp {

class BaseWindowController;

// The software pages' services of a window: the plans' depth through the window's engine client,
// throttling through the engine client's shared daemon connection (nothing without one; a daemon
// that does not answer is logged), the window's tally restart (it never blocks the window), the
// kit's dialog in its retrieve-folder state (10) in a modal session, and the system's folder
// dialog (folders only, one choice, new folders allowed).
class WindowSoftwareSettingsServices final : public SoftwareSettingsServices {
public:
    WindowSoftwareSettingsServices(BaseWindowController &window, QWidget *dialogParent)
        : _window(window), _dialogParent(dialogParent)
    {
    }

    bool setBackupDepth(int versions) override;
    void enableThrottling(bool enable) override;
    void restartTally() override;
    // 1 also when the dialog cannot be shown: nothing changes without the user's word.
    int askRetrieveFolderChange() override;
    std::optional<QString> chooseFolder(const QString &start) override;

private:
    BaseWindowController &_window;
    QPointer<QWidget> _dialogParent;
};

} // namespace hvapp
