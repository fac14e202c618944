/*
 * Gives each thread a key/value store, created on its first use, and keeps the thread's name there
 * under one fixed key that reader and writer share.
 */
#include "logkit/ThreadDictionary.h"

#include <QThread>

namespace ferrow {

namespace {

const QString kThreadNameKey = QStringLiteral("name");

} // namespace

std::shared_ptr<ThreadDictionary> ThreadDictionary::current()
{
    // The constructor is private, which std::make_shared could not reach. The thread's own
    // reference is dropped when the thread ends.
    thread_local const std::shared_ptr<ThreadDictionary> dictionary(new ThreadDictionary(QThread::currentThread()));
    return dictionary;
}

QVariant ThreadDictionary::threadSafeObjectForKey(const QString &key) const
{
    std::lock_guard<std::mutex> hold(_mutex);
    return _values.value(key);
}

void ThreadDictionary::threadSafeSetObjectForKey(const QVariant &value, const QString &key)
{
    std::lock_guard<std::mutex> hold(_mutex);
    _values.insert(key, value);
}

QString currentThreadName()
{
    return ThreadDictionary::current()->threadSafeObjectForKey(kThreadNameKey).toString();
}

void setCurrentThreadName(const QString &name)
{
    ThreadDictionary::current()->threadSafeSetObjectForKey(name, kThreadNameKey);
}

} // namespace ferrow
