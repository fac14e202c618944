#pragma once

#include <QWidget>

class QPainter;

// The window base of the updater's and the uninstaller's borderless windows: a view that draws the
// layered background (installer/common BaseWindowController) over its whole frame, with the white
// wash while its window is not the key window. Main thread only.
namespace installer {

class FramelessBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit FramelessBackgroundView(QWidget *parent = nullptr);
    // Always the active look (the About view's), else the key state of the window.
    void setAlwaysKey(bool always) { _alwaysKey = always; update(); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // What a view draws over the background, in the same y-up context.
    virtual void drawOver(QPainter &) {}

private:
    bool _alwaysKey = false;
};

// The About window's view: the background always active, and the kit's divider of six hairlines
// (grey 0.77 rising to 0.90) 88 points below its top.
class AboutView : public FramelessBackgroundView {
    Q_OBJECT
public:
    explicit AboutView(QWidget *parent = nullptr);

protected:
    void drawOver(QPainter &painter) override;
};

// A plain container for a dialog's panels that draws nothing, so the panels show on whatever lies
// beneath.
class ComponentsView : public QWidget {
    Q_OBJECT
public:
    explicit ComponentsView(QWidget *parent = nullptr) : QWidget(parent) {}
};

} // namespace installer
