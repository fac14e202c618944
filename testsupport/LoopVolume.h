#pragma once

#include <QString>

namespace testsupport {

// A small ext4 file system in an image file, loop-mounted over a folder for the object's life: a
// volume the daemon's disk watcher lists (it passes over virtual file systems such as tmpfs).
// Mounting needs root; where it fails, error() says why.
class LoopVolume {
public:
    LoopVolume(const QString &image, const QString &folder, qint64 bytes);
    ~LoopVolume();
    LoopVolume(const LoopVolume &) = delete;
    LoopVolume &operator=(const LoopVolume &) = delete;

    bool isMounted() const { return _mounted; }
    QString error() const { return _error; }

    // Runs a program to its end; false, with its output in error(), unless it exited with 0.
    static bool run(const QString &program, const QStringList &arguments, QString *error);

private:
    QString _folder;
    bool _mounted = false;
    QString _error;
};

} // namespace testsupport
