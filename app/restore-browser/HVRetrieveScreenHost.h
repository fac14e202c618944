#pragma once

#include <QString>

namespace hvapp {

// What the Retrieve screen needs of the main window beyond the drive strip's delegate: its
// guidance line and the retrieve screen's progress bar and text (message state 3). The main window
// implements it beside EcoSystemDelegate; the retrieve flow and the file browser find it on the
// strip's current delegate. Every member but the guidance text has a do-nothing default, so a
// window without the progress widgets still takes the guidance. Main thread only.
class HVRetrieveScreenHost {
public:
    virtual ~HVRetrieveScreenHost() = default;
    // Shows an already localised text on the window's guidance line.
    virtual void setGuidanceText(const QString &text) = 0;

    // The screen the window shows (ScreenState); the Retrieve screen is 2.
    virtual int selectedScreen() const { return -1; }
    // Shows or hides the guidance line, keeping its text.
    virtual void setGuidanceTextHidden(bool hidden) { (void)hidden; }
    // The progress bar of a message state: shown indeterminate, or shown determinate at `fraction`
    // (0 to 1; a negative fraction keeps its value), or hidden.
    virtual void showIndeterminateProgressForState(int state) { (void)state; }
    virtual void showProgBarForState(int state, double fraction) { (void)state, (void)fraction; }
    virtual void hideProgBarForState(int state) { (void)state; }
    virtual bool progBarIsIndeterminateForState(int state) const { (void)state; return false; }
    // The progress text of a message state: shown with `text`, or hidden.
    virtual void showProgTextForState(int state, const QString &text) { (void)state, (void)text; }
    virtual void hideProgTextForState(int state) { (void)state; }
};

} // namespace hvapp
