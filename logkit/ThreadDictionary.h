#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace ferrow {

// A thread's dictionary: values by key under a mutex of its own, so that another thread may read
// it while its thread writes. Each thread gets one on first use; it lives as long as its thread or
// whoever holds it (FRThread hands a running body's dictionary out).
class ThreadDictionary {
public:
    // The calling thread's dictionary.
    static std::shared_ptr<ThreadDictionary> current();

    QVariant threadSafeObjectForKey(const QString &key) const;
    void threadSafeSetObjectForKey(const QVariant &value, const QString &key);
    // The thread's object, whose address names a thread without a name.
    const void *threadObject() const { return _threadObject; }

private:
    explicit ThreadDictionary(const void *threadObject) : _threadObject(threadObject) {}

    mutable std::mutex _mutex;
    QVariantMap _values; // guarded by _mutex
    const void *_threadObject;
};

// The calling thread's name (the dictionary's "name"; empty when none was set) and its setter.
QString currentThreadName();
void setCurrentThreadName(const QString &name);

} // namespace ferrow
