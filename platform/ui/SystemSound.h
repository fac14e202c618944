#pragma once

#include <QString>

#include <functional>

namespace platform::ui {

// Named alert sounds ("Basso"): the platform's beep, through a hook tests replace to count them.
class SystemSound {
public:
    using Hook = std::function<void(const QString &name)>;
    static void play(const QString &name);
    // Replaces the player; an empty hook restores the beep. Answers the previous hook.
    static Hook setHook(Hook hook);
};

} // namespace platform::ui
