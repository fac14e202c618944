// A secure plan's password and the engine's keychain: a keychain that refuses to give or keep the
// password sets the plan's error bit, and the connection's next check clears it once the keychain
// answers again. No password or key reaches a log, the settings file or a database.

#include "daemon/backup/plan/TLBackupPlan.h"
#include "daemon/backup/plan/tests/TLPlanTestBench.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/security/TLPasswordUtils.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "testsupport/CaptureLogSink.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

class TLBackupPlanPasswordsTest : public plantestbench::PlanBench {
protected:
    TLBackupPlanInfo secureInfo(const QString &name, const QByteArray &password) const
    {
        TLBackupPlanInfo info = planInfo(name);
        QVariantMap device = info.deviceInfo();
        device.insert(u"isSecure"_s, true);
        info.setDeviceInfo(device);
        info.setPassword(password);
        return info;
    }

    static bool setKeyMode(mode_t mode)
    {
        const QString key = NSCommonTolvaneLocations::tolvanePennantKeychainFilePath() + u".key"_s;
        return ::chmod(QFile::encodeName(key).constData(), mode) == 0;
    }

    // Every file below the folders, read whole.
    static QByteArray everythingIn(const QStringList &folders)
    {
        QByteArray all;
        for (const QString &folder : folders) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.open(QIODevice::ReadOnly))
                    all += file.readAll();
            }
        }
        return all;
    }
};

} // namespace

TEST_F(TLBackupPlanPasswordsTest, ARefusingKeychainSetsThePasswordBitsUntilTheNextCheckFindsItOpen)
{
    const QByteArray existingPassword = "existing plan's secret phrase";
    const QByteArray newPassword = "new plan's secret phrase";
    testsupport::CaptureLogSink log;

    // A secure plan stored earlier, its password in the keychain.
    const TLBackupPlanInfo existingInfo = secureInfo(u"Vault"_s, existingPassword);
    TLStoredBackupPlan record;
    QByteArray existingKey;
    {
        auto first = startNewPlan(existingInfo);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->properties().backupPlanErrors() & TLBackupPlanErrorPasswordNotStored, 0u);
        record = first->storedRecord();
        existingKey = first->hashedPassword();
        first->halt();
    }
    record.setDevice(std::shared_ptr<TLGenericDevice>(factory.instanceFromDictionary(existingInfo.deviceInfo())));

    // The keychain's key opened to others: the keychain refuses every call.
    ASSERT_TRUE(setKeyMode(0644));
    auto existing = makeStoredPlan(record);
    ASSERT_TRUE(existing && existing->start(false));
    auto added = startNewPlan(secureInfo(u"Other"_s, newPassword));
    ASSERT_TRUE(added);
    EXPECT_NE(existing->deviceConnection().errors() & TLBackupPlanErrorPasswordNotLoaded, 0u);
    EXPECT_NE(added->deviceConnection().errors() & TLBackupPlanErrorPasswordNotStored, 0u);
    EXPECT_FALSE(existing->allowTransfers(false));
    // Still refused at a check.
    existing->deviceConnection().updateErrors(TLDeviceConnection::ErrorUpdate::Immediate);
    added->deviceConnection().updateErrors(TLDeviceConnection::ErrorUpdate::Immediate);
    EXPECT_NE(existing->deviceConnection().errors() & TLBackupPlanErrorPasswordNotLoaded, 0u);
    EXPECT_NE(added->deviceConnection().errors() & TLBackupPlanErrorPasswordNotStored, 0u);

    // Closed again: the next check loads and stores the passwords and clears the bits.
    ASSERT_TRUE(setKeyMode(0600));
    existing->deviceConnection().updateErrors(TLDeviceConnection::ErrorUpdate::Immediate);
    added->deviceConnection().updateErrors(TLDeviceConnection::ErrorUpdate::Immediate);
    EXPECT_EQ(existing->deviceConnection().errors() & TLBackupPlanErrorPasswordNotLoaded, 0u);
    EXPECT_EQ(added->deviceConnection().errors() & TLBackupPlanErrorPasswordNotStored, 0u);
    EXPECT_EQ(existing->hashedPassword(), existingKey) << "the key under the plan's own derivation";
    EXPECT_EQ(TLPasswordUtils::fetchBackupPlanPassword(added->id()), newPassword);

    // Neither password nor key anywhere it could be read: logs, settings files, databases.
    existing->storeToDB();
    added->storeToDB();
    const QByteArray stored = everythingIn({destination, catalogues, tempPath(u"Master"_s)});
    ASSERT_FALSE(stored.isEmpty());
    for (const QByteArray &secret : {existingPassword, newPassword, existingKey, added->hashedPassword()}) {
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(stored.contains(secret));
        EXPECT_FALSE(stored.contains(secret.toHex()));
        EXPECT_FALSE(stored.contains(secret.toBase64()));
        EXPECT_FALSE(log.contains(QString::fromLatin1(secret.toHex())));
    }
    EXPECT_FALSE(log.contains(QString::fromUtf8(existingPassword)));
    EXPECT_FALSE(log.contains(QString::fromUtf8(newPassword)));
}
