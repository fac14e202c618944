#pragma once

#include <memory>

namespace hvapp {

class BaseWindowController;
class FirstRunHandOver;

// Makes the first-run drive settings screen, which hands control on through handOver (kept by the
// caller for the screen's life). Null when its form cannot be built.
std::unique_ptr<BaseWindowController> makeFirstRunDriveSettings(FirstRunHandOver &handOver);

} // namespace hvapp
