// The daemon program's verify of a plan on an external drive when a folder of its destination
// was replaced by a symbolic link: every verify's destination scan finds the files below it
// missing, and the plan's stored counters take them out once, not once per verify, while their
// uploads keep failing; with the folder back, the plan is up to date again with counters that
// match what it stores.

#include "daemon/tests/DaemonTreeTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

using namespace Qt::StringLiterals;

using testsupport::BackupTree;
using testsupport::TreeGenerator;

class HVKestroveDDestinationScanTest : public DaemonTreeTest {
protected:
    // The verifies of the plan the daemon has completed, by its log.
    int verifiesCompleted(const TLBackupPlanInfo &info) const
    {
        return int(daemon->logText().count(u"Verify for backup plan \"%1\" is complete"_s.arg(info.name())));
    }

    // Asks for verifies until one more than `before` has completed (a verify asked while another
    // runs, or while a full scan still finishes, does nothing).
    bool verifyOnce(const TLBackupPlanInfo &info, int before) const
    {
        return testsupport::spinUntil(
            [&] {
                if (verifiesCompleted(info) > before)
                    return true;
                const QString refused = daemonplans::callForReply(*connection, u"verifyBackupPlan_"_s, {info.id()});
                EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
                testsupport::spinUntil([&] { return verifiesCompleted(info) > before; }, 1000);
                return false;
            },
            120000);
    }
};

TEST_F(HVKestroveDDestinationScanTest, AFolderReplacedByALinkLeavesTheStoredCountersOnceAcrossVerifies)
{
    generator = std::make_unique<TreeGenerator>(treeSeed());
    TLBackupPlanInfo info = treePlan(u"Linked"_s);
    // Only the external drive's plans look for their files on the destination in a verify.
    QVariantMap device = info.deviceInfo();
    device.insert(QString(TLDeviceClassId), u"B83DFF32-C663-4C3D-B81F-55072E2F4745"_s);
    info.setDeviceInfo(device);
    const QString root = sourceOf(info.name());
    testsupport::TreeShape shape;
    shape.folders = 8;
    shape.depth = 2;
    shape.files = 80;
    shape.specialEntries = false;
    const TreeGenerator::Made made = generator->generate(root, shape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();
    qint64 totalBytes = 0;
    for (const QString &file : made.files)
        totalBytes += QFileInfo(root + u'/' + file).size();
    addPlanAsRoot(info);

    BackupTree::Options options;
    testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 60000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    ASSERT_EQ(compared.files, made.files.size());
    std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(info.id());
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->storedFilesCount(), quint32(made.files.size()));
    EXPECT_EQ(properties->storedFilesBytes(), quint64(totalBytes));

    // The top folder holding the most files below it, whose files are a good share of the
    // tree but not all of it.
    const auto below = [](const QString &file, const QString &folder) { return file.startsWith(folder + u'/'); };
    QString linked;
    qsizetype linkedFiles = 0;
    for (const QString &folder : made.folders) {
        if (folder.contains(u'/'))
            continue;
        const qsizetype count = std::count_if(made.files.cbegin(), made.files.cend(), [&](const QString &f) { return below(f, folder); });
        if (count > linkedFiles && count < made.files.size()) {
            linked = folder;
            linkedFiles = count;
        }
    }
    ASSERT_GT(linkedFiles, 0);
    qint64 linkedBytes = 0;
    for (const QString &file : made.files)
        if (below(file, linked))
            linkedBytes += QFileInfo(root + u'/' + file).size();
    const auto storedFiles = quint32(made.files.size() - linkedFiles);
    const auto storedBytes = quint64(totalBytes - linkedBytes);

    // The destination folder goes aside and a link to an empty folder takes its place: uploads
    // below it fail (a link is never followed) while it stays.
    const QString destinationFolder = BackupTree(planFolderOf(info)).destinationOf(root + u'/' + linked);
    const QString aside = tempPath(u"aside"_s);
    const QString elsewhere = tempPath(u"elsewhere"_s);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().rename(destinationFolder, aside));
    ASSERT_TRUE(QFile::link(elsewhere, destinationFolder));

    std::optional<std::pair<quint32, quint64>> afterFirst;
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(u"verify %1"_s.arg(round).toStdString());
        ASSERT_TRUE(verifyOnce(info, verifiesCompleted(info))) << daemon->logText().right(4000).toStdString();
        properties = propertiesOf(info.id());
        ASSERT_TRUE(properties);
        // What lies outside the linked folder is stored: the counters never drop below it.
        EXPECT_GE(properties->storedFilesCount(), storedFiles);
        EXPECT_GE(properties->storedFilesBytes(), storedBytes);
        const std::pair<quint32, quint64> counters{properties->storedFilesCount(), properties->storedFilesBytes()};
        if (!afterFirst)
            afterFirst = counters;
        else
            EXPECT_EQ(counters, *afterFirst) << "the counters moved between verifies while nothing was stored";
        // Once the first verify made them pending, the uploads below the link are tried and fail
        // before the next verifies.
        if (round == 1) {
            EXPECT_TRUE(testsupport::spinUntil([&] { return failuresOf(info.id()).size() == linkedFiles; }, 60000))
                << failuresOf(info.id()).size() << " failures of " << linkedFiles << "\n" << daemon->logText().right(4000).toStdString();
        }
    }
    EXPECT_TRUE(afterFirst && afterFirst->first == storedFiles && afterFirst->second == storedBytes)
        << "after the first verify: " << (afterFirst ? afterFirst->first : 0) << " files, " << (afterFirst ? afterFirst->second : 0)
        << " bytes; stored: " << storedFiles << " files, " << storedBytes << " bytes";

    // The link goes: the files below it are stored again and the counters hold the whole tree.
    ASSERT_TRUE(QFile::remove(destinationFolder));
    compared = waitUntilBackedUp(info, options, 180000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    properties = propertiesOf(info.id());
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->storedFilesCount(), quint32(compared.files));
    EXPECT_EQ(properties->storedFilesBytes(), quint64(totalBytes));
}

} // namespace
