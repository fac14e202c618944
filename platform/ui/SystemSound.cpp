/*
 * Plays a named sound through one process-wide hook, or beeps without regard to the name while
 * that hook is empty.
 */
#include "platform/ui/SystemSound.h"

#include <QApplication>

namespace platform::ui {

namespace {
SystemSound::Hook &soundHook()
{
    static SystemSound::Hook hook;
    return hook;
}
} // namespace

void SystemSound::play(const QString &name)
{
    if (soundHook())
        soundHook()(name);
    else
        QApplication::beep();
}

SystemSound::Hook SystemSound::setHook(Hook hook)
{
    return std::exchange(soundHook(), std::move(hook));
}

} // namespace platform::ui
