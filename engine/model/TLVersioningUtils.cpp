/*
 * Builds one process-wide version record on first request, from two strings of the bundle's info
 * dictionary, and hands the same pointer to later callers.
 */
#include "engine/model/TLVersioningUtils.h"

#include "engine/model/TLBundleSettings.h"
#include "platform/core/Logger.h"

#include <mutex>

namespace {

QString stringOf(const QVariantMap &info, const char16_t *key)
{
    const QVariant value = info.value(QString::fromUtf16(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace

TLVersioningUtils::TLVersioningUtils(const QString &version, const QString &buildNumber)
    : _version(version), _buildNumber(buildNumber)
{
}

TLVersioningUtils *TLVersioningUtils::sharedInstance()
{
    static std::mutex classLock;
    static TLVersioningUtils *instance = nullptr; // guarded by classLock; never freed

    std::lock_guard lock(classLock);
    if (instance)
        return instance;
    QString error;
    const QVariantMap info = TLBundleSettings::infoDictionary(&error);
    // Returning before the assignment leaves instance null, so a failed read is not remembered:
    // the next call reads the dictionary again, and callers must handle nullptr.
    if (!error.isEmpty()) {
        KLOG_ERROR(QStringLiteral("Cannot retrieve versioning information"));
        return nullptr;
    }
    instance = new TLVersioningUtils(stringOf(info, u"CFBundleShortVersionString"), stringOf(info, u"CFBundleVersion"));
    return instance;
}
