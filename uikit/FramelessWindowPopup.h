#pragma once

#include <QPointF>
#include <QWidget>

class QPlainTextEdit;

namespace hvui {

class RolloverView;

// The hover pop-up's window: frameless, translucent, shown without activation and never taking
// the keyboard focus, so the active window stays as it was. Every drag moves it; its top never goes
// above the primary screen's top edge. Main thread only.
class FramelessWindowPopup : public QWidget {
    Q_OBJECT
public:
    explicit FramelessWindowPopup(const QRect &contentRect = QRect(50, 50, 250, 150), QWidget *parent = nullptr);

    bool canBecomeKeyWindow() const { return false; }
    RolloverView *fRolloverView() const { return _rolloverView; }
    // Keeps `view` (which may be null) as the content; the window owns it.
    void setRolloverView(RolloverView *view);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    // The window's shape follows the bubble: without a compositing manager X draws a translucent
    // window's clear parts black.
    void shapeToContent();

    QPointF _initialLocation;
    RolloverView *_rolloverView = nullptr;
};

// The pop-up's content: a blue speech bubble with a read-only plain-text view inside. The text is
// always plain; nothing in it is read as markup. Drawn y-up, as the bubble's shapes are laid out.
// The view is never lower than the frame it was made with and grows downward as far as its text
// needs, wrapped to the text view's width, so that every line shows whole inside the bubble.
class RolloverView : public QWidget {
    Q_OBJECT
public:
    explicit RolloverView(const QRect &frame, QWidget *parent = nullptr);

    QPlainTextEdit *fTextView() const { return _textView; }

Q_SIGNALS:
    // The view took a new size to fit its text (the pop-up's window takes it too).
    void fittedToText(QSize size);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layOutTextView();
    void fitToText();
    qreal textHeight() const;

    QPlainTextEdit *_textView;
    int _minimumHeight;
};

} // namespace hvui
