/*
 * Builds the process-wide version record from the Info.plist dictionary on first use. The mutex
 * covers both the check and the construction, so two threads cannot each make an instance.
 */
#include "engine/model/support/TLVersioningUtils.h"

#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/support/TLBundleSettings.h"
#include "platform/core/Logger.h"

#include <mutex>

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
    if (!error.isEmpty()) {
        // Leaving before instance is assigned keeps it null, which is what lets a later call read
        // the file again.
        KLOG_ERROR(QStringLiteral("Cannot retrieve versioning information"));
        return nullptr;
    }
    using TLPropertyListValues::stringValue;
    instance = new TLVersioningUtils(stringValue(info.value(QStringLiteral("CFBundleShortVersionString"))),
                                     stringValue(info.value(QStringLiteral("CFBundleVersion"))));
    return instance;
}
