#pragma once

#include "uikit/AttributedText.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace platform::ui {
class ModalSession;
}

namespace hvui {

class GradButton;
class HVFramelessDialogView;
class HVFramelessWindow;
class HVHelpViewController;
class PasswordHintSource;

// The suite's one dialog for questions and notices, in 21 states (0 to 20): a borderless window
// from the "FramelessDialogWBG" interface with a title, a guidance line, up to three buttons, an
// info button, a progress bar and seven panels, one shown per state. A caller creates it, picks the
// state, runs a modal session with its window until a button (or closing it) stops the session,
// and reads fButtonValue: 1, 2 or 3, or -1 when no button was pressed. Every text from outside
// (drive and file names, hints) is shown as plain text. Main thread only.
class HVFramelessDialogController : public QObject {
    Q_OBJECT
public:
    // The dialog, or null (with "FramelessDialogWBG.xib not loaded!" logged) when its interface
    // cannot be loaded.
    static std::unique_ptr<HVFramelessDialogController> create();
    ~HVFramelessDialogController() override;

    // The help flow tag of the last state that named one (class-wide; the info button opens it).
    static QString helpFlowTag();
    // The class-wide help window the info button opens (made on first use, never released).
    static HVHelpViewController *helpViewController();
    // The about box: a dialog in state 6 run modally until it is answered or closed, then closed.
    static void runAboutBox();

    void doStateChange(int state);
    int state() const { return _state; }
    int fButtonValue() const { return _buttonValue; }

    void setThisIsADeskvault(bool flag) { _isADeskvault = flag; }
    void setFBSDName(const QString &name) { _bsdName = name; }
    void setFDriveName(const QString &name) { _driveName = name; }
    // Not owned; the caller keeps it alive while the dialog lives (null: the hint reads "?").
    void setSharedController(PasswordHintSource *source) { _hintSource = source; }
    void setGuidanceText(const QString &text);
    // The guidance line, and the password panel's label, in runs of text and colour; each run's
    // text is shown as typed (never as markup). A plain text set later replaces them.
    void setAttributedGuidanceText(const AttributedText &runs);
    void setAttributedPasswordLabel(const AttributedText &runs);
    // The runs shown now; empty while a plain text is shown.
    AttributedText attributedGuidanceText() const { return _guidanceRuns; }
    AttributedText attributedPasswordLabel() const { return _passwordLabelRuns; }
    // The guidance line's text as the person reads it (the runs joined, or the plain text).
    QString guidancePlainText() const;
    void setOverwriteDynamicString(const QString &fileName);

    void setupIndeterminateDiagnosticsProgressIndicator();
    void takeDownDiagnosticsProgressIndicator();

    // Runs one modal session with the window until a button or closing it stops the session.
    // Answers fButtonValue.
    int runModal();
    // The window's modal session run in slices by the caller (begin; run answers -1002 while it
    // runs; end).
    platform::ui::ModalSession *beginModalSession();
    void endModalSession();

    HVFramelessWindow *window() const { return _window; }
    HVFramelessDialogView *contentView() const { return _contentView; }
    QLabel *fWindowTitleTF() const { return _titleTF; }
    QLabel *guidanceText() const { return _guidanceText; }
    QProgressBar *fProgressIndicator() const { return _progBarDiag; }
    GradButton *fButton1() const { return _button1; }
    GradButton *fButton2() const { return _button2; }
    GradButton *fButton3() const { return _button3; }
    GradButton *fInfoButton() const { return _infoButton; }
    QCheckBox *overwriteUseThisChoiceCB() const { return _overwriteUseThisChoiceCB; }
    QLineEdit *fPasswordEnterTF() const { return _passwordEnterTF; }
    QLineEdit *fPasswordHintTF() const { return _passwordHintTF; }
    QCheckBox *fPasswordRevealHintButton() const { return _revealHintButton; }
    QCheckBox *fWarningCB() const { return _warningCB; }
    QCheckBox *fNoticeCB() const { return _noticeCB; }
    // The panel shown now (null in a state outside 0 to 20), and a panel by its name: "password",
    // "notice", "warning", "about", "overwrite", "notWritable", "update".
    QWidget *currentPanel() const;
    QWidget *panel(const QString &name) const;
    // A text field of the panels by its outlet name ("fNoticeInfoTF", "aboutInfo", ...).
    QLabel *textField(const QString &name) const;

    Q_INVOKABLE void doButton1(QObject *sender = nullptr);
    Q_INVOKABLE void doButton2(QObject *sender = nullptr);
    Q_INVOKABLE void doButton3(QObject *sender = nullptr);
    // Opens the class-wide help window modally on the state's flow tag (helpFlowTag()).
    Q_INVOKABLE void doInfo(QObject *sender = nullptr);
    void doRevealHint();
    void doIUnderstand();
    void applyDontShowRetrieveDialog();
    // Opens the licence only as one plain name of a regular file inside Resources.
    void doEULA();
    // Opens only an https address on the product site's host ("HVProductSiteHost" in the
    // application's Info.plist), the language escaped; without a host it logs.
    void doPrivacyPolicy();

    // The interface builder fills the outlets.
    friend struct FramelessDialogOutlets;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    HVFramelessDialogController();
    void awakeFromNib();
    void finish(int value);
    void passwordTextChanged();
    // Cuts the hint to 25 characters at once (a paste too), never inside a surrogate pair, with a
    // warning sound.
    void hintTextChanged();

    bool _isADeskvault = false;
    int _state = 0;
    int _buttonValue = -1;
    QString _bsdName;
    QString _driveName;
    QString _overwriteString;
    PasswordHintSource *_hintSource = nullptr;
    AttributedText _guidanceRuns;
    AttributedText _passwordLabelRuns;
    std::unique_ptr<platform::ui::ModalSession> _session;

    HVFramelessWindow *_window = nullptr;
    HVFramelessDialogView *_contentView = nullptr;
    QLabel *_titleTF = nullptr;
    QLabel *_guidanceText = nullptr;
    QProgressBar *_progBarDiag = nullptr;
    GradButton *_infoButton = nullptr;
    GradButton *_button1 = nullptr;
    GradButton *_button2 = nullptr;
    GradButton *_button3 = nullptr;
    QLineEdit *_passwordEnterTF = nullptr;
    QLineEdit *_passwordHintTF = nullptr;
    QCheckBox *_revealHintButton = nullptr;
    QCheckBox *_warningCB = nullptr;
    QCheckBox *_noticeCB = nullptr;
    QCheckBox *_overwriteUseThisChoiceCB = nullptr;
    QPushButton *_eulaButton = nullptr;
    QPushButton *_privacyButton = nullptr;
    QLabel *_noticeWarningImage = nullptr;
    QHash<QString, QWidget *> _panels;
    QHash<QString, QLabel *> _fields;
    QPoint _noticeBodyOrigin;
    QPoint _noticeCBOrigin;
};

// Builds the "FramelessDialogWBG" interface for a dialog controller (the kit registers it).
void buildFramelessDialogInterface(QObject *owner);

} // namespace hvui
