#pragma once

#include "platform/fs/SystemRoots.h"

namespace hvapp {

// The number of batteries the computer has: the kernel's power-supply entries
// (<sysfs>/class/power_supply/*) whose "type" reads "Battery". 0 when the folder is missing or
// unreadable. Any thread.
int BatteryCount(const platform::fs::SystemRoots &roots = platform::fs::SystemRoots::current());

} // namespace hvapp
