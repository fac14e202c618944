/*
 * Runs the login-error window modally on top of the interface registry. showLoginAccountError puts
 * a controller on the stack and passes it as the owner to load; buildForm builds the dialog for
 * that owner and leaves it in _window. exec() then blocks until onOK or onRetrieve calls done().
 */
#include "plugins/setup/PrintShopPanel/TLShutterflyLoginAccountError.h"

#include "plugins/setup/PrintShopPanel/TLShutterflyBaseController.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/InterfaceRegistry.h"

#include "ui_ShutterflyLoginAccountError.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

namespace {

const QString kNibName = QStringLiteral("ShutterflyLoginAccountError");

} // namespace

void TLShutterflyLoginAccountError::buildForm(QObject *owner)
{
    // An owner of another class gets no window; showLoginAccountError treats the null _window like
    // a failed load.
    auto *controller = qobject_cast<TLShutterflyLoginAccountError *>(owner);
    if (!controller)
        return;
    auto *window = new QDialog(QApplication::activeWindow());
    Ui::ShutterflyLoginAccountError form;
    form.setupUi(window);
    window->setWindowModality(Qt::ApplicationModal);
    connect(form.okButton, &QPushButton::clicked, controller, &TLShutterflyLoginAccountError::onOK);
    connect(form.retrieveButton, &QPushButton::clicked, controller, &TLShutterflyLoginAccountError::onRetrieve);
    controller->_window = window;
}

void TLShutterflyLoginAccountError::showLoginAccountError()
{
    TLShutterflyLoginAccountError controller;
    if (!platform::ui::InterfaceRegistry::instance().load(kNibName, &controller, QStringLiteral("PrintShopPanel"))
        || !controller._window) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to initWithWindowNibName: using nib %@"), kNibName));
        return;
    }
    controller._window->exec();
    // exec() does not delete the dialog, and its parent would keep it for as long as it lives. The
    // QPointer is null if the parent went first, and deleting null does nothing.
    delete controller._window.data();
}

void TLShutterflyLoginAccountError::onOK()
{
    if (_window)
        _window->done(QDialog::Accepted);
}

void TLShutterflyLoginAccountError::onRetrieve()
{
    // done() closes the window, but exec() returns only after this slot has, so the page is
    // requested before showLoginAccountError comes back.
    if (_window)
        _window->done(QDialog::Rejected);
    openShutterflyLandingPage(QStringLiteral("forgotpassword"));
}
