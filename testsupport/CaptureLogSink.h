#pragma once

#include "platform/core/Logger.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace testsupport {

// Collects the logger's records while it lives: installed on construction, removed on
// destruction. Also sets the logger's level for its lifetime (Debug by default) and restores it.
class CaptureLogSink {
public:
    explicit CaptureLogSink(platform::LogLevel level = platform::LogLevel::Debug);
    ~CaptureLogSink();
    CaptureLogSink(const CaptureLogSink &) = delete;
    CaptureLogSink &operator=(const CaptureLogSink &) = delete;

    std::vector<platform::LogRecord> records() const;
    // The texts of the records at `level`.
    QStringList texts(platform::LogLevel level) const;
    // True when some record's text contains `fragment`.
    bool contains(const QString &fragment) const;
    void clear();

private:
    class Sink;
    std::shared_ptr<Sink> _sink;
    int _savedLevel;
};

} // namespace testsupport
