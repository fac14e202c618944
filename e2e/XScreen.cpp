/*
 * Talks to one X server over a single Xlib connection that the constructor opens and the
 * destructor closes. Windows are found by walking the root's children and reading their
 * properties, input is injected through XTest, and pictures come from the root window. The other
 * methods use the connection as it is, so isUsable() has to hold before they are called. Input and
 * close requests are only sent, not awaited: a caller has to poll for the program's reaction.
 */
#include "e2e/XScreen.h"

#include "testsupport/ImageExpectations.h"

#include <QDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

namespace e2e {

namespace {

// The header holds the connection as void * so that Xlib's types and macros stay out of its
// includers; this casts it back.
Display *dpy(void *display) { return static_cast<Display *>(display); }

// One key pressed and released, with a modifier key held around it when one is given.
void press(Display *display, KeyCode code, KeyCode modifier)
{
    // Key code 0 stands for no modifier, as X key codes start at 8. The modifier goes down before
    // the key and up after it, otherwise the key would arrive unmodified.
    if (modifier)
        XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    // The last argument of the XTest calls is a delay in milliseconds; CurrentTime is 0, so the
    // events follow each other at once.
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (modifier)
        XTestFakeKeyEvent(display, modifier, False, CurrentTime);
}

QString textProperty(Display *display, ::Window window, const char *name, Atom type)
{
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    QString text;
    // The length counts 32-bit units, so at most 4096 bytes are read. A missing property or one of
    // another type yields no items and thus an empty text, which windowsOf() uses to fall back to
    // the older title.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actual, &format, &items, &after,
                           &data) == Success && data && format == 8)
        text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(items));
    if (data)
        XFree(data);
    return text;
}

} // namespace

XScreen::XScreen(const std::string &display) : _display(XOpenDisplay(display.c_str()))
{
    if (!_display)
        return;
    int event = 0, error = 0, major = 0, minor = 0;
    _hasXTest = XTestQueryExtension(dpy(_display), &event, &error, &major, &minor);
}

XScreen::~XScreen()
{
    if (_display)
        XCloseDisplay(dpy(_display));
}

QList<XScreen::Window> XScreen::windowsOf(qint64 pid) const
{
    QList<Window> found;
    Display *display = dpy(_display);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    // Only direct children of the root are examined, listed from the bottom of the stack to the
    // top.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    for (unsigned i = 0; i < count; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) != Success)
            continue;
        // Xlib hands out format 32 values as longs, 8 bytes each on 64-bit Linux, hence the
        // unsigned long. A window without the property has no items and matches no process.
        const bool ours = data && items == 1 && static_cast<qint64>(*reinterpret_cast<unsigned long *>(data)) == pid;
        if (data)
            XFree(data);
        XWindowAttributes attributes {};
        if (!ours || !XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Window window;
        window.id = children[i];
        window.title = textProperty(display, children[i], "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False));
        // WM_NAME may carry one of several text types, so any type is accepted here.
        if (window.title.isEmpty())
            window.title = textProperty(display, children[i], "WM_NAME", AnyPropertyType);
        // The position is relative to the parent, which is the root here, so it is already a
        // screen position.
        window.frame = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
        found.append(window);
    }
    if (children)
        XFree(children);
    return found;
}

void XScreen::click(const QPoint &at)
{
    Display *display = dpy(_display);
    // Button events carry no position of their own and land where the pointer is, so the motion
    // has to come first.
    XTestFakeMotionEvent(display, DefaultScreen(display), at.x(), at.y(), CurrentTime);
    XTestFakeButtonEvent(display, Button1, True, CurrentTime);
    XTestFakeButtonEvent(display, Button1, False, CurrentTime);
    XFlush(display);
}

void XScreen::moveTo(const QPoint &at)
{
    Display *display = dpy(_display);
    XTestFakeMotionEvent(display, DefaultScreen(display), at.x(), at.y(), CurrentTime);
    XFlush(display);
}

void XScreen::key(const char *keysymName, bool control)
{
    Display *display = dpy(_display);
    // Only Control can be added: on a usual layout "Q" and "q" name the same key, and both press
    // it without Shift.
    press(display, XKeysymToKeycode(display, XStringToKeysym(keysymName)), control ? XKeysymToKeycode(display, XK_Control_L) : 0);
    XFlush(display);
}

void XScreen::type(const QString &text)
{
    Display *display = dpy(_display);
    const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
    for (const QChar c : text) {
        // Latin-1 characters are their own keysyms.
        const KeySym symbol = c.unicode();
        const KeyCode code = XKeysymToKeycode(display, symbol);
        // A character that no key of the layout produces is left out and typing goes on.
        if (code == 0)
            continue;
        // The key's unshifted symbol decides on Shift. On a US layout "a" equals it and is pressed
        // plainly, while "A" finds the same key, whose unshifted symbol is "a", and gets Shift.
        press(display, code, XkbKeycodeToKeysym(display, code, 0, 0) != symbol ? shiftCode : 0);
    }
    XFlush(display);
}

void XScreen::close(unsigned long window)
{
    Display *display = dpy(_display);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created the window, whatever
    // events it selected. That program decides how to react, so the window may still exist on
    // return.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

QImage XScreen::grab() const
{
    Display *display = dpy(_display);
    const ::Window root = DefaultRootWindow(display);
    XWindowAttributes attributes {};
    XGetWindowAttributes(display, root, &attributes);
    XImage *image = XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        // Format_RGB32 expects the top byte to be 0xff, which the server's pixel need not have:
        // 0x00336699 becomes 0xff336699.
        for (int x = 0; x < attributes.width; ++x)
            line[x] = QRgb(XGetPixel(image, x, y)) | 0xff000000u;
    }
    XDestroyImage(image);
    return picture;
}

bool XScreen::save(const QString &name) const
{
    const QString folder = testsupport::imageOutputFolder() + QStringLiteral("/e2e");
    // A failed grab gives a null image, whose save answers false, so it is reported like a folder
    // that cannot be made.
    return QDir().mkpath(folder) && grab().save(folder + u'/' + name + QStringLiteral(".png"));
}

} // namespace e2e
