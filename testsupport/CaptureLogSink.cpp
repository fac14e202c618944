/*
 * Keeps copies of log records in a sink shared with the process-wide logger, so a test can ask
 * what was logged. Writers append and readers copy under the sink's own mutex, while the searches
 * work on a copy.
 */
#include "testsupport/CaptureLogSink.h"

namespace testsupport {

class CaptureLogSink::Sink : public platform::LogSink {
public:
    void write(const platform::LogRecord &record) override
    {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
    mutable std::mutex mutex;
    std::vector<platform::LogRecord> records; // guarded by mutex
};

CaptureLogSink::CaptureLogSink(platform::LogLevel level)
    : _sink(std::make_shared<Sink>()), _savedLevel(platform::Logger::instance().getLevel())
{
    // The old level was already read in the initializer list, so this call cannot overwrite it.
    platform::Logger::instance().setLevel(level);
    platform::Logger::instance().addSink(_sink);
}

CaptureLogSink::~CaptureLogSink()
{
    platform::Logger::instance().removeSink(_sink);
    platform::Logger::instance().setLevel(_savedLevel);
}

std::vector<platform::LogRecord> CaptureLogSink::records() const
{
    std::lock_guard lock(_sink->mutex);
    return _sink->records;
}

QStringList CaptureLogSink::texts(platform::LogLevel level) const
{
    QStringList out;
    // records() returns by value, so the loop walks a snapshot and does not block writers.
    for (const auto &r : records())
        if (r.level == level)
            out << r.text;
    return out;
}

bool CaptureLogSink::contains(const QString &fragment) const
{
    for (const auto &r : records())
        if (r.text.contains(fragment))
            return true;
    return false;
}

void CaptureLogSink::clear()
{
    std::lock_guard lock(_sink->mutex);
    _sink->records.clear();
}

} // namespace testsupport
