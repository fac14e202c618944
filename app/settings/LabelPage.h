#pragma once

#include "app/settings/LabelFormatter.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QLineEdit;
class QWidget;

namespace hvapp {

class DriveSettingsClient;
class DriveSettingsWindow;
class InkLetterView;
class SettingsHost;

// The drive label page of the main window and of the first-run drive settings screen: the label
// field (and the second line, passed on but not shown by the drive) checked by one LabelFormatter,
// the invert box, a row of InkLetterViews under the field showing the label as the drive's display
// will (the model's length, padded with spaces, light on dark when inverted), and Save. Its
// elements are the window's, found by their names. Main thread only.
class LabelPage final : public QObject {
    Q_OBJECT
public:
    // What differs between the two windows: the main window stores the label as typed, the
    // first-run screen padded to the display's length; `saved` runs after a save that succeeded
    // (the first-run screen's mark and its move to the security page).
    enum class Window { Main, FirstRun };
    LabelPage(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client, Window kind = Window::Main,
              std::function<void()> saved = {});
    ~LabelPage() override;

    LabelFormatter &formatter() { return _formatter; }
    // The entry set-up: the target's product id for the formatter, the stored label (as plain text,
    // fitted to the display and selected), the drive's display mode in the invert box, the preview.
    void prepare();
    // Save: the label into the block store, then the display mode and the padded label to the
    // drive. Done only when all three were accepted (0, the drive's status 0) and the service still
    // lists the drive: then "SETTINGS_NOTIFICATION_LABELSAVED". Otherwise "Basso",
    // "SETTINGS_ERROR_LABELNOTSAVED" and the field keeps its text; a refused block-store write sends
    // nothing to the display.
    Q_INVOKABLE void doSaveLabel(QObject *sender = nullptr);

    // The label as the preview shows it (the padded text; empty for a model without a display).
    QString previewText() const;
    QWidget *previewRow() const { return _row; }

private:
    QLineEdit *field(const char *name) const;
    void layOut();
    void updatePreview();

    SettingsHost &_host;
    DriveSettingsWindow &_window;
    DriveSettingsClient &_client;
    Window _kind;
    std::function<void()> _saved;
    LabelFormatter _formatter;
    QPointer<QWidget> _row;
    QList<InkLetterView *> _letters;
};

} // namespace hvapp
