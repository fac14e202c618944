#pragma once

#include <QString>

namespace hvdm {

// Where the service's notices to the person at the console go. Implementations are thread-safe:
// the checker thread shows notices too.
class Notifier {
public:
    enum class Level { Caution, Stop };
    virtual ~Notifier() = default;
    virtual void show(const QString &header, const QString &message, Level level) = 0;
};

// Shows the notice of a code for a drive (its name or serial number): RAID problems (1-5, 7, 9),
// a drive in use at power-off (32), a drive too hot (48); other codes show nothing. The header is
// the name followed by the code's suffix; texts come from the "Notifier" strings, the English key
// itself when there is no translation. Every notice shown is also written to the log:
// "HVDriveManager received non-zero Array Status: <code>, on Drive '<name>'".
void Notify(Notifier &notifier, const QString &name, int code);

// A notifier that only logs (no session to show a notice on).
class LogNotifier final : public Notifier {
public:
    void show(const QString &header, const QString &message, Level level) override;
};

} // namespace hvdm
