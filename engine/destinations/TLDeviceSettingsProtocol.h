#pragma once

#include <QVariantMap>

class QObject;
class QWidget;

// A settings controller of a destination set-up panel: the add, change or reattach controller
// that the panel's principal object (TLDeviceUIProtocol) hands out as a QObject. It edits one
// device-settings dictionary (the keys of TLDeviceDictionary.h) through its view.
//
// The destructor is defined in TolvaneKit, so that the class's type information is the kit's
// alone and a controller made in a panel bundle is found from its QObject in any other code
// (settingsControllerOfObject). Main thread only.
class TLDeviceSettingsProtocol {
public:
    virtual ~TLDeviceSettingsProtocol();

    // A new dictionary built from the fields: only the keys of the controller's kind.
    virtual QVariantMap deviceSettings() const = 0;
    // Fills the fields from the keys present in settings; an absent key leaves its field as it is.
    virtual void setDeviceSettings(const QVariantMap &settings) = 0;
    // true when the entries are acceptable; false once the alert that says why is shown (the
    // alert does not wait: it is window-modal on the view's window). The view must be in a window.
    virtual bool validateSettings() = 0;
    // The view to show; owned by the controller.
    virtual QWidget *settingsView() const = 0;
};

// The settings controller behind an object a panel handed out; nullptr when it is none.
TLDeviceSettingsProtocol *settingsControllerOfObject(QObject *object);
