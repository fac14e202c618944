/*
 * Carries out what the software settings pages ask, on behalf of one window. Depth and tally go
 * through the window, throttling through a daemon connection that is shared and may be absent, and
 * the two questions to the user run modally and return only with an answer.
 */
#include "app/settings/WindowSoftwareSettingsServices.h"

#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "app/shell/base/BaseWindowController.h"
#include "engine/model/base/TLException.h"
#include "platform/ui/ModalSession.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"

#include <QFileDialog>

namespace hvapp {

using platform::ui::ModalSession;

bool WindowSoftwareSettingsServices::setBackupDepth(int versions)
{
    return _window.engine().setBackupDepth(versions);
}

void WindowSoftwareSettingsServices::enableThrottling(bool enable)
{
    TLDaemonConnection *connection = BWCCat_Tolvane::sharedDaemonProxyConnection();
    if (!connection)
        return;
    // A TLException ends here, so a failing daemon does not unwind through the page; the caller is
    // not told.
    try {
        connection->enableThrottling(enable);
    } catch (const TLException &) {
        TL_LOG_CAUGHT_CONTEXT(QStringLiteral("<FrontParlorController> applyThrottling:"));
    }
}

void WindowSoftwareSettingsServices::restartTally()
{
    _window.createTallyThread();
}

int WindowSoftwareSettingsServices::askRetrieveFolderChange()
{
    std::unique_ptr<hvui::HVFramelessDialogController> dialog = hvui::HVFramelessDialogController::create();
    if (!dialog)
        return 1; // logged by the kit
    dialog->doStateChange(10);
    ModalSession *session = dialog->beginModalSession();
    while (session && session->run() == ModalSession::kRunContinues) {
    }
    dialog->endModalSession();
    const int answer = dialog->fButtonValue();
    if (dialog->window())
        dialog->window()->close();
    return answer;
}

std::optional<QString> WindowSoftwareSettingsServices::chooseFolder(const QString &start)
{
    // The parent is a QPointer: once the widget is gone it reads null, and the dialog opens
    // without a parent.
    const QString chosen = QFileDialog::getExistingDirectory(_dialogParent, QString(), start, QFileDialog::ShowDirsOnly);
    // Qt gives an empty path on cancel; the caller sees that as no value, not as a folder.
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace hvapp
