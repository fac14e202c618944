#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace ferrow {

// A controller owning one view and a title, which can load its view from an interface file of
// the registry (platform/ui's InterfaceRegistry) with itself as owner. The view is held through a
// guarded pointer: a view destroyed elsewhere reads as none. At destruction the controller deletes
// the view only when it has no parent (a view placed in a window belongs to the window).
// Main thread only.
class FRViewController : public QObject {
    Q_OBJECT
public:
    explicit FRViewController(QObject *parent = nullptr);
    // A controller for an existing view.
    explicit FRViewController(QWidget *view, QObject *parent = nullptr);
    ~FRViewController() override;

    // Loads the interface file `name` of `bundle` (empty: the application's) with this controller as
    // its owner; the file sets the view through setView() and the awake hook runs before this
    // returns. An unknown name leaves the controller without a view; answers whether it loaded.
    // Subclasses call it at the end of their constructors, so that their own hook runs.
    bool initWithNibName(const QString &name, const QString &bundle = QString());

    QWidget *view() const { return _view; }
    // Setting the view it holds again is safe; the earlier view is not deleted.
    void setView(QWidget *view) { _view = view; }
    QString title() const { return _title; }
    void setTitle(const QString &title) { _title = title; }

    // Called once the interface file has connected the outlets.
    Q_INVOKABLE virtual void awakeFromNib() {}

private:
    QPointer<QWidget> _view;
    QString _title;
};

// Frame helpers in the y-up terms the application's views use: a view's frame width and height,
// and a height change that keeps the origin, the bottom-left corner in its (unflipped) parent, so
// that a view grows upwards.
qreal frameWidth(const QWidget *view);
qreal frameHeight(const QWidget *view);
void setFrameHeight(QWidget *view, qreal height);

} // namespace ferrow
