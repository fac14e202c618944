#pragma once

#include "logkit/FRViewController.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QString>
#include <QTextEdit>

#include <memory>

namespace hvui {
class GradButton;
class HVFramelessDialogController;
} // namespace hvui

namespace hvapp {

// The retrieve flow's second step: where retrieved files go. Mode 0 is their original place (the
// restore path is the user's home folder), mode 1 the retrieve folder, the application-wide
// setting "KestroveRestoreFolderSettingKey" that the Settings screen also edits. The folder field
// shares its text with that screen through RetrieveFolderSyncPath; the setting changes only when
// the user applies a folder and confirms. The view is the interface "DestinationChooser", built in
// code and registered, 980 × 460. Main thread only: the actions, the folder dialog and the
// confirmation's modal session all run on it.
class HVDestinationChooserController : public ferrow::FRViewController {
    Q_OBJECT
public:
    static const QString kInterfaceName;
    static const QString kSettingKeyPath; // "values.KestroveRestoreFolderSettingKey"
    static void registerInterface();

    explicit HVDestinationChooserController(QObject *parent = nullptr);
    ~HVDestinationChooserController() override;

    int mode() const { return _mode; }
    // 0: the home folder as restore path, the folder field and both buttons disabled. 1: the
    // setting as stored (the home folder when unset) as restore path, the field and the browse
    // button enabled, apply only when the field names an existing folder. Other values only store
    // the mode.
    void setMode(int mode);
    // setMode with the current mode (the flow calls it each time it enters this step).
    void reset() { setMode(_mode); }

    QString restorePath() const { return _restorePath; }
    // Also rewrites the current-retrieve-folder line (the path as plain text).
    void setRestorePath(const QString &path);

    // Sets every text but the current-retrieve-folder line.
    void localize();
    // Whether the folder field's text, a leading tilde expanded, names an existing folder.
    bool isTextFieldValid() const;
    // Puts the shared retrieve-folder text into the field; in mode 1 with a valid field, enables
    // apply and takes the setting as restore path, else disables apply and keeps the path.
    void synchronizeRetrievalFolderTextField();

    Q_INVOKABLE void topRadioButtonAction(QObject *sender);
    Q_INVOKABLE void bottomRadioButtonAction(QObject *sender);
    // Opens Qt's own folder dialog window-modal on the sender's window (this view's window when
    // the sender has none), starting in the home folder; its end calls openPanelDidEnd.
    Q_INVOKABLE void browseButtonAction(QObject *sender);
    // The dialog's end: `returnCode` 1 is accept. No chosen folder beeps and leaves the field.
    void openPanelDidEnd(int returnCode, const QString &chosenPath);
    // After the user confirms (dialog state 10, button 2): the folder becomes the restore path and
    // the setting (expanded), and the strip's window starts a new tally of the source. A folder
    // that does not exist, or equals the setting, stops at once without a dialog.
    Q_INVOKABLE void applyButtonAction(QObject *sender);

    // The setting as stored ("~" kept), the home folder when it is unset or empty.
    static QString storedRetrieveFolderOrHome();
    static QString homeFolder();

    // Outlets.
    QRadioButton *topRadioButton() const { return _topRadioButton; }
    QRadioButton *bottomRadioButton() const { return _bottomRadioButton; }
    QLabel *headingLabel() const { return _headingLabel; }
    QTextEdit *retrievalFolderSublabel() const { return _retrievalFolderSublabel; }
    QLineEdit *retrievalFolderTextField() const { return _retrievalFolderTextField; }
    QTextEdit *topLabel() const { return _topLabel; }
    QTextEdit *bottomLabel() const { return _bottomLabel; }
    QTextEdit *retrievalFolderLabel() const { return _retrievalFolderLabel; }
    hvui::GradButton *browseButton() const { return _browseButton; }
    hvui::GradButton *applyButton() const { return _applyButton; }
    // The folder dialog while it is open, the confirmation while its session runs; else null.
    QFileDialog *openPanel() const { return _openPanel; }
    hvui::HVFramelessDialogController *confirmationDialog() const { return _confirmation; }

    // The interface builder connects the outlets.
    friend struct DestinationChooserOutlets;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void controlTextDidChange();
    void setApplyEnabled(bool enabled);

    int _mode = 0;
    QString _restorePath;
    QPointer<QRadioButton> _topRadioButton;
    QPointer<QRadioButton> _bottomRadioButton;
    QPointer<QLabel> _headingLabel;
    QPointer<QTextEdit> _retrievalFolderSublabel;
    QPointer<QLineEdit> _retrievalFolderTextField;
    QPointer<QTextEdit> _topLabel;
    QPointer<QTextEdit> _bottomLabel;
    QPointer<QTextEdit> _retrievalFolderLabel;
    QPointer<hvui::GradButton> _browseButton;
    QPointer<hvui::GradButton> _applyButton;
    QPointer<QFileDialog> _openPanel;
    hvui::HVFramelessDialogController *_confirmation = nullptr;
};

} // namespace hvapp
