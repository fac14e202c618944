#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

// The close, minimise and zoom buttons of a borderless window, drawn as one picture strip of
// 64 × 21 points whatever frame the control is made with (only the origin counts). Its coordinates
// are flipped (y grows downwards from the top). It shows one of six looks (Look) and acts on its
// window when the mouse is released over a button of the key window, whichever button was pressed.
// Main thread only.
namespace installer {

class HVWindowButtonsControl : public QWidget {
    Q_OBJECT
public:
    enum class Look { Inactive, Normal, Rollover, ClosePressed, MinimizePressed, ZoomPressed };

    explicit HVWindowButtonsControl(const QRect &frame, QWidget *parent = nullptr);

    bool isFlipped() const { return true; }
    Look look() const { return _look; }
    // The strip of a look, as the program's artwork draws it.
    static const QImage &imageFor(Look look);
    // The three buttons in the control's own coordinates: close, minimise, zoom.
    static QRect closeRect() { return {8, 6, 14, 14}; }
    static QRect minimizeRect() { return {29, 6, 14, 14}; }
    static QRect zoomRect() { return {50, 6, 14, 14}; }

    void windowDidBecomeKey();
    void windowDidResignKey();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void showLook(Look look);
    bool windowIsKey() const;

    Look _look = Look::Inactive;
};

} // namespace installer
