#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <string>

namespace e2e {

// The X display as a person meets it: the top-level windows each program shows, with their titles
// and places; the pointer and the keyboard driven through the XTest extension, so that events
// arrive as from real devices; the whole screen read back as a picture. Xlib stays in XScreen.cpp.
class XScreen {
public:
    struct Window {
        unsigned long id = 0;
        QString title; // _NET_WM_NAME, else WM_NAME
        QRect frame;   // on the screen
    };

    explicit XScreen(const std::string &display);
    ~XScreen();
    XScreen(const XScreen &) = delete;
    XScreen &operator=(const XScreen &) = delete;

    // The display is open and has the XTest extension.
    bool isUsable() const { return _display && _hasXTest; }

    // The mapped top-level windows of one process (by _NET_WM_PID), in stacking order.
    QList<Window> windowsOf(qint64 pid) const;

    // A left click at a point of the screen: the pointer moves there, then the button goes down and up.
    void click(const QPoint &at);
    // The pointer moved to a point of the screen, no button pressed: what a hover is.
    void moveTo(const QPoint &at);
    // One key by its X keysym name ("Return", "space", "q"), pressed with Control when asked.
    void key(const char *keysymName, bool control = false);
    // Printable Latin-1 text typed key by key, with Shift where the layout needs it.
    void type(const QString &text);
    // The window manager's delete request, as a window's close button sends it.
    void close(unsigned long window);

    // The whole screen.
    QImage grab() const;
    // The whole screen saved as "<name>.png" in the build's image folder's "e2e" folder; false when
    // it could not be.
    bool save(const QString &name) const;

private:
    void *_display = nullptr;
    bool _hasXTest = false;
};

} // namespace e2e
