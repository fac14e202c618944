/*
 * Shows a dialog for safety level, content type, hiding and photoset creation, and reports the
 * outcome to a target object once, through a slot looked up by name. The factory makes the
 * controller and loads the form with it as owner, so that buildForm can fill in the widget
 * pointers before the values are set. When the dialog ends, its finished signal deletes the
 * window, and the window's destruction deletes the controller, so callers must not delete it
 * themselves.
 */
#include "plugins/setup/PhotostreamPanel/TLFlickrAdvancedOptionsController.h"

#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/InterfaceRegistry.h"

#include "ui_FlickrAdvancedOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>

namespace {

// Has to be the slot's normalized signature for indexOfMethod to find it. answer() calls the slot
// by the same name and argument order, so change them together.
const char kAnswer[] = "flickrAdvancedOptionsWillCloseWithChanges(bool,QString,QString,QString,bool)";

// Values and their titles.
const std::pair<const char *, const char *> kSafety[] = {{"1", "Safe"}, {"2", "Moderate"}, {"3", "Restricted"}};
const std::pair<const char *, const char *> kContent[] = {{"1", "Photo"}, {"2", "Screenshot"}, {"3", "Other"}};

template <size_t N>
void selectValue(QComboBox *popUp, const std::pair<const char *, const char *> (&table)[N], const QString &value)
{
    // A value missing from the table leaves nothing selected. Items are found by title, so "2" in
    // kSafety selects "Moderate" wherever the form lists it, as long as the texts are equal.
    popUp->setCurrentIndex(-1);
    for (const auto &[v, title] : table) {
        if (value == QLatin1String(v))
            popUp->setCurrentIndex(popUp->findText(QLatin1String(title)));
    }
}

template <size_t N>
QString valueOf(const QComboBox *popUp, const std::pair<const char *, const char *> (&table)[N])
{
    for (const auto &[v, title] : table) {
        if (popUp->currentText() == QLatin1String(title))
            return QLatin1String(v);
    }
    // Reached when nothing is selected, so an unknown value comes back as a null string and not as
    // some default.
    return QString();
}

} // namespace

void TLFlickrAdvancedOptionsController::buildForm(QObject *owner)
{
    auto *controller = qobject_cast<TLFlickrAdvancedOptionsController *>(owner);
    if (!controller)
        return;
    // The dialog takes its parent here, so _parent has to be set before the form is loaded.
    auto *window = new QDialog(controller->_parent);
    Ui::FlickrAdvancedOptions form;
    form.setupUi(window);
    controller->_window = window;
    controller->_createPhotosetBox = form.createPhotosetBox;
    controller->_contentPopUp = form.contentPopUp;
    controller->_safetyPopUp = form.safetyPopUp;
    controller->_hideBox = form.hideBox;
    connect(form.okButton, &QPushButton::clicked, controller, &TLFlickrAdvancedOptionsController::onOK);
    connect(form.cancelButton, &QPushButton::clicked, controller, &TLFlickrAdvancedOptionsController::onCancel);
    // Escape or the title bar's close: as Cancel. The window goes when it ends, the controller with it.
    connect(window, &QDialog::finished, controller, [controller, window] {
        controller->answer(false, QString(), QString(), QString(), false);
        window->deleteLater();
    });
}

TLFlickrAdvancedOptionsController *TLFlickrAdvancedOptionsController::flickrAdvancedOptionsControllerForParentWindow(
    QWidget *parent, const QString &safetyLevel, const QString &content, const QString &hidden, bool createPhotoset,
    QObject *target)
{
    TL_PARAMETER_ASSERT_TEXT(target && target->metaObject()->indexOfMethod(kAnswer) >= 0,
                             "target && [target respondsToSelector:flickrAdvancedOptionsWillCloseWithChanges:...]");
    auto *controller = new TLFlickrAdvancedOptionsController;
    controller->_parent = parent;
    controller->_target = target;
    if (!platform::ui::InterfaceRegistry::instance().load(QStringLiteral("FlickrAdvancedOptions"), controller,
                                                          QStringLiteral("PhotostreamPanel"))
        || !controller->_window) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to initWithWindowNibName: using nib %@"), QStringLiteral("FlickrAdvancedOptions")));
        delete controller;
        return nullptr;
    }
    selectValue(controller->_safetyPopUp, kSafety, safetyLevel);
    selectValue(controller->_contentPopUp, kContent, content);
    // A "2" ticks the box; any other value leaves it clear and comes back from onOK as "1".
    controller->_hideBox->setChecked(hidden == u"2");
    controller->_createPhotosetBox->setChecked(createPhotoset);
    QDialog *window = controller->_window;
    // This also covers a window destroyed along with its parent, without a finished signal.
    connect(window, &QObject::destroyed, controller, &QObject::deleteLater);
    window->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    window->show();
    return controller;
}

int TLFlickrAdvancedOptionsController::runModal()
{
    return _window ? _window->exec() : QDialog::Rejected;
}

void TLFlickrAdvancedOptionsController::answer(bool changes, const QString &safetyLevel, const QString &content,
                                               const QString &hidden, bool createPhotoset)
{
    // The target is cleared before the call, so a slot that closes the window comes back in here
    // without causing a second answer.
    QPointer<QObject> target = _target;
    _target.clear(); // answered once
    if (target)
        QMetaObject::invokeMethod(target, "flickrAdvancedOptionsWillCloseWithChanges", Q_ARG(bool, changes),
                                  Q_ARG(QString, safetyLevel), Q_ARG(QString, content), Q_ARG(QString, hidden),
                                  Q_ARG(bool, createPhotoset));
}

void TLFlickrAdvancedOptionsController::onOK()
{
    // The answer has to come before done(): that emits finished, whose handler would otherwise
    // send the no-changes answer and use up the target.
    answer(true, valueOf(_safetyPopUp, kSafety), valueOf(_contentPopUp, kContent),
           _hideBox->isChecked() ? QStringLiteral("2") : QStringLiteral("1"), _createPhotosetBox->isChecked());
    if (_window && _window->isVisible())
        _window->done(QDialog::Accepted);
}

void TLFlickrAdvancedOptionsController::onCancel()
{
    answer(false, QString(), QString(), QString(), false);
    closeWindow();
}

void TLFlickrAdvancedOptionsController::closeWindow()
{
    // If no answer has gone out yet, ending the dialog sends the no-changes one through finished.
    // A window already hidden is left alone, so finished is not emitted again.
    if (_window && _window->isVisible())
        _window->done(QDialog::Rejected);
}
