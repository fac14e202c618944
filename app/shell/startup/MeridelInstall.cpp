// The main controller's installation: the install sequence's start and end, its progress display
// and the post-install set-up.
#include "app/drives/inventory/EcoSystemController.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/shell/startup/MeridelController.h"
#include "platform/core/Logger.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/Workspace.h"
#include "uikit/GradButton.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace hvapp {

namespace {

// The category filters are made once per run of the application.
bool g_filtersMade = false;

QString installText(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

} // namespace

void MeridelController::startInstallation()
{
    if (_sequence && _sequence->running()) {
        // A cancelled run still finishing its tool run: it ends first, and its end is dropped.
        KLOG_INFO(QStringLiteral("startInstallation: waiting for the cancelled install sequence to end"));
        _installCancelled = true;
        _sequence->wait();
        _installCancelled = false;
    }
    if (!_sequence)
        _sequence = std::make_unique<InstallSequence>(*_installer, _installCancelled, this, *this, _shutdownServices);
    _sequence->start();
}

void MeridelController::installBarIndeterminate()
{
    if (auto *bar = outlet<QProgressBar>(QStringLiteral("_btnViewProgBar")))
        bar->setRange(0, 0);
}

void MeridelController::installCancelEnabled(bool enabled)
{
    if (auto *cancel = outlet<hvui::GradButton>(QStringLiteral("_btnViewCancelInstallBtn")))
        cancel->setFDisabledFlag(!enabled);
}

// The progress display: eleven steps one second apart, a countdown from 10 to 0 seconds, whatever
// the copying does; it stops when the installation is cancelled.
void MeridelController::installStartCountdown()
{
    auto *bar = outlet<QProgressBar>(QStringLiteral("_btnViewProgBar"));
    if (!bar || _countdown)
        return;
    bar->setRange(0, 100);
    if (auto *label = outlet<QLabel>(QStringLiteral("_btnViewProgText")))
        label->show();
    auto *timer = new QTimer(this);
    _countdown = timer;
    auto step = std::make_shared<int>(0);
    const auto tick = [this, timer, bar, step] {
        if (_installCancelled || *step > 10) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        const int p = *step * 10;
        bar->setValue(p);
        updateProgressBarLabel(QStringLiteral("%1 %2").arg(installText("INSTALL_LABEL_ESTIMATEDTIME").replace(QStringLiteral("%@"), QString::number((100 - p) / 10)),
                                                           installText("GENERIC_UNIT_SECONDS")));
        ++*step;
    };
    connect(timer, &QTimer::timeout, this, tick);
    tick();
    timer->start(1000);
}

void MeridelController::updateProgressBarLabel(const QString &text)
{
    if (auto *label = outlet<QLabel>(QStringLiteral("_btnViewProgText"))) {
        label->setText(text);
        label->repaint();
    }
}

void MeridelController::installOpenDriveStatusItem(const QString &bundleIdentifier)
{
    if (!platform::ui::Workspace::launchAppWithBundleIdentifier(bundleIdentifier))
        KLOG_ERROR(QStringLiteral("installEverything: %1 could not be opened").arg(bundleIdentifier));
}

void MeridelController::installEnded(bool cancelled)
{
    if (_countdown) {
        _countdown->stop();
        _countdown->deleteLater();
    }
    if (cancelled || _installCancelled) {
        _installCancelled = true;
        doStateChange(6);
        return;
    }
    finishInstall();
}

void MeridelController::finishInstall()
{
    if (!_installCancelled)
        doPostInstall();
    _installComplete = true;
    doStateChange(7);
}

void MeridelController::doPostInstall()
{
    EcoSystemController &inventory = BaseWindowController::sharedEcoSystemController();
    inventory.refreshDriveInventoryAndUpdateView();
    if (_stateTag == 8)
        inventory.setFDelegateState(24);
    else if (_stateTag == 9)
        inventory.setFDelegateState(22);
    // The libraries come through the program's run path; the filters are made once per run.
    if (g_filtersMade)
        return;
    g_filtersMade = true;
    BWCCat_Tolvane::fillStartupFilterTables();
}

} // namespace hvapp
