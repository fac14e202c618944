#pragma once

#include "engine/destinations/TLDeviceSettingsProtocol.h"
#include "plugins/setup/common/TLPanelBundle.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLineEdit;

// The part every settings controller of a set-up panel shares: the view loaded from one of the
// bundle's interface files ("nibs", Designer forms registered in platform::ui::InterfaceRegistry
// under the bundle's name), the creator's user and group ids, the window-modal alerts with texts
// from the bundle's table, the number-of-versions check and checks that wait run on a worker.
// Main thread only.
class TLPanelController : public QObject, public TLDeviceSettingsProtocol {
    Q_OBJECT
public:
    ~TLPanelController() override;

    QWidget *settingsView() const override { return _view; }

    // Loads the named interface of the panel's bundle with this controller as its owner (outlets
    // connected, then awakeFromNib); false when the bundle has no such interface.
    bool loadNib(const QString &bundleName, const QString &nibName);

    // A text field's integer value: its leading integer, 0 for text that is not a number.
    static int integerValue(const QLineEdit *field);
    // A checkbox's integer value, 0 or 1.
    static int integerValue(const QCheckBox *box);

    // The builder platform::ui::InterfaceRegistry runs for a form class: builds the form into a
    // new view and hands it to the owning controller (connectOutlets).
    template <class Form>
    static void buildForm(QObject *owner)
    {
        auto *controller = qobject_cast<TLPanelController *>(owner);
        if (!controller)
            return;
        auto *view = new QWidget;
        Form form;
        form.setupUi(view);
        controller->takeView(view);
    }

    // The number that the keep-versions check allows at most.
    static constexpr unsigned kMaxVersions = 20;

protected:
    explicit TLPanelController(const TLPanelBundle &bundle);

    const TLPanelBundle &bundle() const { return _bundle; }
    // Finds the controller's fields among the view's children by object name.
    virtual void connectOutlets(QWidget *view) = 0;
    template <class T>
    T *outlet(const char *name) const
    {
        return _view ? _view->findChild<T *>(QString::fromLatin1(name)) : nullptr;
    }

    // A window-modal alert on the view's window, shown without waiting; texts are looked up in the
    // bundle's table (the key itself when missing); informative is then filled with the number.
    void showAlert(const QString &message, const QString &informative, qint64 number = -1) const;
    // Step 1 of every kind's check: with keep versions on, the number must be 1 to 20; otherwise the
    // warning (none when warningFormat is null, filled with the number) and the "Invalid versions."
    // alert, and false.
    bool checkVersions(const QCheckBox *keep, const QLineEdit *number, const QString &warningFormat) const;
    // Runs work on a worker thread while a local event loop keeps the window painting; input to
    // the window is dropped until it is done. Answers work's answer.
    bool runBlocking(const std::function<bool()> &work) const;

    qint32 _creatorUID;
    qint32 _creatorGID;

private:
    void takeView(QWidget *view);

    const TLPanelBundle &_bundle;
    QPointer<QWidget> _view;
};
