#pragma once

class QObject;

namespace hvapp {

// What the first-run drive settings screen asks of the program's first-run controller, which lies in
// a higher room and implements this. Each call names the screen that sends it. Main thread only.
class FirstRunHandOver {
public:
    virtual ~FirstRunHandOver() = default;
    // The user has opened the first-run drive settings.
    virtual void setUserHasVisitedSettings(bool visited) = 0;
    // Back to the first-run window's welcome page.
    virtual void doBackToWelcome(QObject *sender) = 0;
    // On to the first-run backup screen.
    virtual void doOB01(QObject *sender) = 0;
    // On to the main window.
    virtual void doFrontParlor(QObject *sender) = 0;
};

} // namespace hvapp
