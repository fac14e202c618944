#pragma once

#include <QString>

namespace hvapp {

// What the Retrieve screen needs of the main window beyond the drive strip's delegate: its
// guidance line. The main window implements it beside EcoSystemDelegate; the retrieve flow finds it
// on the strip's current delegate and writes to it only while that delegate is the main window.
// Main thread only.
class HVRetrieveScreenHost {
public:
    virtual ~HVRetrieveScreenHost() = default;
    // Shows an already localised text on the window's guidance line.
    virtual void setGuidanceText(const QString &text) = 0;
};

} // namespace hvapp
