#pragma once

#include "daemon/tests/DaemonPlansTest.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "testsupport/BackupComparison.h"
#include "testsupport/TreeGenerator.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

// The daemon program backing up a generated tree: a plan of root over a source folder in the
// test's folder into a destination folder on the same disk, its state followed over the bus and
// its destination compared with the sources.
class DaemonTreeTest : public DaemonPlansTest {
protected:
    // The seed of this test's tree and changes: KESTROVE_TREE_SEED when set, else a fresh one.
    // Printed, so that a failure can be run again with it.
    static quint64 treeSeed()
    {
        const QByteArray fixed = qgetenv("KESTROVE_TREE_SEED");
        const quint64 seed = fixed.isEmpty() ? std::random_device()() : fixed.toULongLong();
        std::cout << "tree seed: " << seed << " (KESTROVE_TREE_SEED=" << seed << " repeats it)" << std::endl;
        return seed;
    }

    // A plan of root named `name` backing up sources/<name> into destinations/<name>, keeping
    // `versions` older versions.
    TLBackupPlanInfo treePlan(const QString &name, quint32 versions = 2, bool secure = false) const
    {
        const QString destination = tempPath(QStringLiteral("destinations/") + name);
        EXPECT_TRUE(QDir().mkpath(destination));
        TLBackupPlanInfo info = daemonplans::folderPlanInfo(QStringLiteral("Kestrove_%1_%2").arg(name, platform::randomDigits(6)), name,
                                                            0, 0, sourceOf(name), destination);
        QVariantMap device = info.deviceInfo();
        device.insert(QString(TLDeviceKeepUpVersions), true);
        device.insert(QString(TLDeviceNumberOfVersions), versions);
        if (secure) {
            device.insert(QString(TLDeviceIsSecure), true);
            info.setPassword("a long plan password");
        }
        info.setDeviceInfo(device);
        return info;
    }

    QString sourceOf(const QString &planName) const { return tempPath(QStringLiteral("sources/") + planName); }
    QString planFolderOf(const TLBackupPlanInfo &info) const
    {
        return tempPath(QStringLiteral("destinations/") + info.name() + QStringLiteral("/Tolvane/") + info.name());
    }
    QString catalogueOf(const TLBackupPlanInfo &info) const
    {
        return NSCommonTolvaneLocations::tolvanePennantDBFolder() + u'/' + info.id() + QStringLiteral(".db");
    }

    std::unique_ptr<TLBackupPlanProperties> propertiesOf(const QString &planId) const
    {
        TLDaemonCommandsClient client(*connection);
        const TLDaemonCommandsClient::CallResult result = client.callMember(QStringLiteral("backupPlanPropertiesForId_"), {planId});
        return result.isError() ? nullptr : TLCoder::decodeAs<TLBackupPlanProperties>(result.value());
    }

    // Up to date with nothing pending and no scan running.
    static bool isUpToDate(const TLBackupPlanProperties *properties)
    {
        return properties && properties->backupState() == 2 && properties->pendingFilesCount() == 0 &&
               properties->scanState() == 0;
    }
    bool isUpToDate(const QString &planId) const { return isUpToDate(propertiesOf(planId).get()); }

    // Waits until the plan is up to date and its destination matches the sources, asking for a
    // verify whenever it is up to date but does not match yet (the changes of a round are found
    // by a verify). The last comparison.
    // The whole tree is compared again only once the verify asked for has had 3 s to start: the
    // plan still looks up to date until its lowest-priority scan thread takes the verify, and
    // comparing thousands of files meanwhile would slow the very scan waited for. The bound is
    // how long the wait may take on a busy machine, not what the tests check.
    testsupport::ComparisonResult waitUntilBackedUp(const TLBackupPlanInfo &info, const testsupport::BackupTree::Options &options,
                                                    int timeoutMs = 120000)
    {
        testsupport::ComparisonResult last;
        bool compared = false;
        std::unique_ptr<TLBackupPlanProperties> lastSeen;
        QElapsedTimer sinceVerify;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < timeoutMs) {
            testsupport::spinUntil([] { return false; }, 250);
            lastSeen = propertiesOf(info.id());
            if (!isUpToDate(lastSeen.get()) || (sinceVerify.isValid() && sinceVerify.elapsed() < 3000))
                continue;
            compared = true;
            last = testsupport::BackupTree(planFolderOf(info)).compare(sourceOf(info.name()), options);
            if (last.matches() && isUpToDate(info.id()))
                return last;
            const QString refused = daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()});
            EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
            sinceVerify.start();
        }
        // Never up to date: what the plan last reported says which of its states stayed off.
        if (!compared)
            last.differences << QStringLiteral("never up to date; last seen: ") +
                                    (lastSeen ? lastSeen->description() : QStringLiteral("no properties"));
        return last;
    }

    std::unique_ptr<testsupport::TreeGenerator> generator;
};
