#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>


// The login-error window of the photo-printing panel: the bundle's form
// "ShutterflyLoginAccountError", run application-modally. OK ends it; the retrieve action ends it
// and opens the landing page "forgotpassword". Main thread only.
class TLShutterflyLoginAccountError : public QObject {
    Q_OBJECT
public:
    // Shows the window and returns when one of its actions ends the modal run. A form that cannot
    // be loaded is logged and nothing is shown.
    static void showLoginAccountError();

    // The builder the interface registry runs for the form.
    static void buildForm(QObject *owner);

public slots:
    void onOK();
    void onRetrieve();

private:
    QPointer<QDialog> _window;
};
