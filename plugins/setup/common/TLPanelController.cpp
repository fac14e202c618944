/*
 * Carries what the set-up panels' controllers have in common: owning the loaded view, reading
 * numbers from fields, raising alerts and running slow checks off the main thread. Loading an
 * interface runs a form builder that hands the new view to takeView(), which stores it and lets
 * the subclass find its fields. Alerts and blocking work both start from that view's window, so
 * they follow the view to whichever window holds it.
 */
#include "plugins/setup/common/TLPanelController.h"

#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/InterfaceRegistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <thread>

#include <unistd.h>

namespace {

// Drops user input meant for one window (and its sheets) while it lives.
class InputBlocker : public QObject {
public:
    explicit InputBlocker(QWidget *window) : _window(window) { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::ShortcutOverride:
        case QEvent::TouchBegin:
        case QEvent::Close: {
            auto *widget = qobject_cast<QWidget *>(watched);
            // Only widgets whose top-level window is the given one lose the event; with a null
            // window nothing is dropped.
            return widget && _window && widget->window() == _window;
        }
        default: return false;
        }
    }

private:
    QPointer<QWidget> _window;
};

} // namespace

TLPanelController::TLPanelController(const TLPanelBundle &bundle)
    : _creatorUID(static_cast<qint32>(::getuid())), _creatorGID(static_cast<qint32>(::getgid())), _bundle(bundle)
{
}

TLPanelController::~TLPanelController()
{
    // The QPointer is null if a parent widget has already destroyed the view, and deleting null
    // does nothing.
    delete _view.data();
}

bool TLPanelController::loadNib(const QString &bundleName, const QString &nibName)
{
    return platform::ui::InterfaceRegistry::instance().load(nibName, this, bundleName) && _view;
}

void TLPanelController::takeView(QWidget *view)
{
    delete _view.data();
    // Stored before connectOutlets(), because outlet() searches _view and would find nothing in it
    // otherwise.
    _view = view;
    connectOutlets(view);
}

int TLPanelController::integerValue(const QLineEdit *field)
{
    if (!field)
        return 0;
    // "12 copies" gives 12 and "-3" gives -3, while "abc" and an empty field give 0.
    static const QRegularExpression leading(QStringLiteral("^\\s*([+-]?\\d+)"));
    const QRegularExpressionMatch match = leading.match(field->text());
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const int value = match.captured(1).toInt(&ok);
    // Digits beyond the range of int, such as 99999999999, fail the conversion and also give 0.
    return ok ? value : 0;
}

int TLPanelController::integerValue(const QCheckBox *box)
{
    return box && box->isChecked() ? 1 : 0;
}

void TLPanelController::showAlert(const QString &message, const QString &informative, qint64 number) const
{
    QWidget *window = _view ? _view->window() : nullptr;
    auto *alert = new QMessageBox(window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(_bundle.localizedString(message));
    QString informativeText = _bundle.localizedString(informative);
    // The default of -1 leaves the text unformatted.
    if (number >= 0)
        informativeText = TLFormat::format(informativeText, static_cast<unsigned>(number));
    alert->setInformativeText(informativeText);
    alert->addButton(_bundle.localizedString(QStringLiteral("OK")), QMessageBox::AcceptRole);
    alert->setObjectName(QStringLiteral("alert"));
    alert->open();
}

bool TLPanelController::checkVersions(const QCheckBox *keep, const QLineEdit *number, const QString &warningFormat) const
{
    if (!integerValue(keep))
        return true;
    const int count = integerValue(number);
    // 1 and 20 pass; 0, 21 and unreadable text (read as 0) do not.
    if (count >= 1 && count <= static_cast<int>(kMaxVersions))
        return true;
    if (!warningFormat.isNull())
        KLOG_WARN(TLFormat::format(warningFormat, count));
    showAlert(QStringLiteral("Invalid versions."),
              QStringLiteral("Invalid number of versions. Please enter a number between 1 and %u."), kMaxVersions);
    return false;
}

bool TLPanelController::runBlocking(const std::function<bool()> &work) const
{
    QWidget *window = _view ? _view->window() : nullptr;
    InputBlocker blocker(window);
    QEventLoop loop;
    bool answer = false;
    std::thread worker([&] {
        answer = work();
        // Queued, so a worker that finishes before exec() starts still ends the loop: the call
        // waits as an event until the loop runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Joining before the return makes the worker's write to answer visible here and keeps the
    // captured locals alive until the thread has ended.
    worker.join();
    return answer;
}
