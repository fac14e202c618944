#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

class QCheckBox;
class QComboBox;
class QWidget;

// The photo-sharing panel's advanced options: content type, safety level, hidden and whether a
// photo set is made, as a window-modal dialog on the panel's window (a window of its own
// without one). OK and Cancel answer the target through its invokable
// flickrAdvancedOptionsWillCloseWithChanges(bool, QString, QString, QString, bool). The
// controller deletes itself when its window closes. Main thread only.
class TLFlickrAdvancedOptionsController : public QObject {
    Q_OBJECT
public:
    // Opens the window. A target that is missing or cannot take the answer is a programming
    // error: TLException "Invalid parameter not satisfying: ...". A form that cannot be loaded
    // is logged and gives nullptr.
    static TLFlickrAdvancedOptionsController *flickrAdvancedOptionsControllerForParentWindow(
        QWidget *parent, const QString &safetyLevel, const QString &content, const QString &hidden, bool createPhotoset,
        QObject *target);

    // The builder the interface registry runs for the form.
    static void buildForm(QObject *owner);

    QDialog *window() const { return _window; }
    // Runs the window modally.
    int runModal();

public slots:
    void onOK();
    void onCancel();
    void closeWindow();

private:
    TLFlickrAdvancedOptionsController() = default;
    void answer(bool changes, const QString &safetyLevel, const QString &content, const QString &hidden, bool createPhotoset);

    QPointer<QDialog> _window;
    QWidget *_parent = nullptr;
    QCheckBox *_createPhotosetBox = nullptr;
    QComboBox *_contentPopUp = nullptr;
    QComboBox *_safetyPopUp = nullptr;
    QCheckBox *_hideBox = nullptr;
    QPointer<QObject> _target;
};
