#pragma once

#include <QImage>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QWidget>

class QMovie;

namespace hvui {
class GradButton;
}

namespace hvapp {

class WelcomeAnimationView;

// What the welcome animation reports: each call its buttons make, as text ("backup", "setup").
class WelcomeAnimationDelegate {
public:
    virtual ~WelcomeAnimationDelegate() = default;
    // Answers the call text (unused by the view).
    virtual QString welcomeAnimationCall(WelcomeAnimationView *view, const QString &call) = 0;
};

// The first-run window's welcome animation: an animated picture (QMovie) or a still one, the
// welcome text and two choice buttons drawn over it. The host sets its texts through request
// documents ("<invoke name=..."><arguments><string>...</string>...</arguments></invoke>", read as
// XML without a document type), and the buttons' clicks come back to the delegate as call texts.
// Every text is shown as plain text. Main thread only.
class WelcomeAnimationView final : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeAnimationView(QWidget *parent = nullptr);
    ~WelcomeAnimationView() override;

    void setDelegate(WelcomeAnimationDelegate *delegate) { _delegate = delegate; }
    // Loads the picture file (an animated one plays in a loop); false when it is no picture.
    bool loadMovie(const QString &path);
    bool isLoaded() const { return _loaded; }

    // Runs one request; false (nothing changed) when the text is no such document or names an
    // unknown function.
    bool callFunction(const QString &request);
    // Every request accepted, in order: the function name and its arguments.
    const QList<QPair<QString, QStringList>> &requests() const { return _requests; }
    void clearRequests() { _requests.clear(); }

    bool laptop() const { return _laptop; }
    QString productId() const { return _productId; }
    QString text(const QString &key) const { return _texts.value(key); }
    hvui::GradButton *backUpButton() const { return _backUpButton; }
    hvui::GradButton *customizeButton() const { return _customizeButton; }
    // The buttons' actions: the call text goes to the delegate.
    Q_INVOKABLE void backUpClicked(QObject *sender);
    Q_INVOKABLE void customizeClicked(QObject *sender);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOutButtons();

    WelcomeAnimationDelegate *_delegate = nullptr;
    QMovie *_movie = nullptr;
    QImage _still;
    bool _loaded = false;
    bool _laptop = false;
    QString _productId;
    QMap<QString, QString> _texts;
    QList<QPair<QString, QStringList>> _requests;
    hvui::GradButton *_backUpButton = nullptr;
    hvui::GradButton *_customizeButton = nullptr;
};

} // namespace hvapp
