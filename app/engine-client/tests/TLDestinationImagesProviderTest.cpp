// The destination images cache on real folders: a volume icon cached from a real (tmpfs) volume
// and given back after it has gone, a panel with its own picture, the purge, and identifiers that
// are not one plain name.
#include "app/engine-client/daemon/TLDestinationImagesProvider.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDeviceUIProtocol.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/model/base/TLException.h"
#include "engine/model/plans/TLBackupPlanInfo.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/ScopedTmpfs.h"
#include "testsupport/TempDirTest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stub panel whose red picture is the same whichever way hasCustomImage answers. A test can
// therefore tell from one pixel whether the provider took the panel's picture or the blue one that
// picture() puts in the cache.
class PanelWithPicture : public TLDeviceUIProtocol {
public:
    // A QImage made from a size and a format has undefined pixels, so the fill is what makes the
    // colour checks dependable.
    explicit PanelWithPicture(bool custom) : _custom(custom), _image(16, 16, QImage::Format_ARGB32) { _image.fill(Qt::red); }
    QImage deviceImage() const override { return _image; }
    bool hasCustomImage() const override { return _custom; }
    QString name() const override { return QStringLiteral("panel"); }
    QString deviceDescription() const override { return QString(); }
    qint32 deviceRank() const override { return 0; }
    QObject *newDeviceController() override { return nullptr; }
    QObject *changeDeviceController() override { return nullptr; }
    QObject *reattachDeviceController() override { return nullptr; }

private:
    bool _custom;
    QImage _image;
};

// The provider is a process-wide singleton, so its request counter carries over from one test to
// the next. Tests take a reading first and compare the difference, never an absolute count.
class DestinationImagesTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // QApplication keeps references to argc and argv, so both are static and outlive SetUp.
        // The application object is created once and stays for the later tests, which find it
        // through instance().
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "engine_client_images_tests";
            static char *argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        folder = TLDestinationImagesProvider::cacheFolder();
    }

    // Builds the least a plan needs here: an identifier, which names the cache file, the external
    // hard disk class, and the mount path of the volume whose icon is wanted.
    static TLBackupPlanInfo plan(const QString &id, const QString &mountPath)
    {
        TLBackupPlanInfo info;
        info.setId(id);
        info.setDeviceInfo({{QStringLiteral("classId"), QString(kTLExternalHardDiskDeviceClassId)},
                            {QString(TLDeviceMountPath), mountPath}});
        return info;
    }
    static QImage picture()
    {
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        return image;
    }

    TLDestinationImagesProvider &provider = TLDestinationImagesProvider::sharedInstance();
    QString folder;
};

TEST_F(DestinationImagesTest, AVolumeIconIsCachedAndGivenBackAfterTheVolumeHasGone)
{
    const QString volume = tempPath(QStringLiteral("Backups"));
    ASSERT_TRUE(QDir().mkpath(volume));
    const TLBackupPlanInfo info = plan(QStringLiteral("Kestrove_Documents_1"), volume);
    QImage first;
    {
        // The mount lasts only for this block. The closing brace unmounts it, which is what makes
        // the volume go away for the second half of the test.
        testsupport::ScopedTmpfs tmpfs(volume, 1 << 20);
        // Mounting needs privileges that the process may not have; the test is then skipped, not
        // failed.
        if (!tmpfs.isMounted())
            GTEST_SKIP() << tmpfs.error().toStdString();
        const int before = provider.workspaceRequests();
        // The external drive's panel has no picture for every destination: the volume's icon, cached.
        first = provider.imageForBackupPlan(info);
        ASSERT_FALSE(first.isNull());
        // Exactly one more request: the icon came from the workspace and not from a file left in
        // the cache.
        EXPECT_EQ(provider.workspaceRequests(), before + 1);
        ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Kestrove_Documents_1.tiff")));
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
        // The mask keeps the nine permission bits and drops the file type, so this asks for a
        // cache folder open to its owner alone.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
    // rmdir refuses a mount point in use and a folder with contents, so success proves that the
    // tmpfs is gone and that nothing was written into the folder beneath it.
    ASSERT_EQ(::rmdir(QFile::encodeName(volume).constData()), 0);

    // Unmounted and gone: the cached file answers, and the icon is not asked for again.
    const int before = provider.workspaceRequests();
    const QImage again = provider.imageForBackupPlan(info);
    ASSERT_FALSE(again.isNull());
    EXPECT_EQ(again.size(), first.size());
    // Both images are brought to ARGB32 because the one read back from the TIFF may have another
    // pixel format. The middle pixel is compared as a sample of the content.
    EXPECT_EQ(again.convertToFormat(QImage::Format_ARGB32).pixel(again.width() / 2, again.height() / 2),
              first.convertToFormat(QImage::Format_ARGB32).pixel(first.width() / 2, first.height() / 2));
    EXPECT_EQ(provider.workspaceRequests(), before);

    // No cache and no volume: the kind's picture from its panel, nothing written.
    const QImage kind = provider.imageForBackupPlan(plan(QStringLiteral("Kestrove_Music_2"), volume));
    EXPECT_EQ(kind.size(), QSize(128, 128));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Kestrove_Music_2.tiff")));
}

TEST_F(DestinationImagesTest, APanelWithItsOwnPictureNeverUsesTheCache)
{
    const QString volume = tempPath(QStringLiteral("Volume"));
    ASSERT_TRUE(QDir().mkpath(volume));
    const TLBackupPlanInfo info = plan(QStringLiteral("Kestrove_Pictures_3"), volume);
    // The blue picture is cached under the plan's own identifier first, so a red answer below can
    // only mean that the panel won over a cache entry that was there to be used.
    ASSERT_TRUE(provider.setImage(picture(), info.id()));
    PanelWithPicture custom(true);
    const int before = provider.workspaceRequests();
    const QImage answer = provider.imageForBackupPlan(info, &custom);
    EXPECT_EQ(answer.pixel(0, 0), QColor(Qt::red).rgba());
    EXPECT_EQ(provider.workspaceRequests(), before);

    // A panel without a picture of its own: the cache first.
    PanelWithPicture plain(false);
    EXPECT_EQ(provider.imageForBackupPlan(info, &plain).pixel(0, 0), QColor(Qt::blue).rgba());
    EXPECT_EQ(provider.workspaceRequests(), before);
}

TEST_F(DestinationImagesTest, PurgeRemovesFilesAndLinksOnlyAndNeverFollowsALink)
{
    ASSERT_TRUE(provider.setImage(picture(), QStringLiteral("keep")));
    ASSERT_TRUE(provider.setImage(picture(), QStringLiteral("old")));
    // writeFile takes a path relative to the temporary folder, hence the conversion of the cache
    // folder's absolute path.
    writeFile(QDir(tempDir()).relativeFilePath(folder + QStringLiteral("/notes.txt")), "x");
    writeFile(QDir(tempDir()).relativeFilePath(folder + QStringLiteral("/sub/inside.tiff")), "x");
    const QString target = writeFile(QStringLiteral("elsewhere/target.tiff"), "precious");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder + QStringLiteral("/link.tiff")).constData()), 0);
    const QString linkedFolder = tempPath(QStringLiteral("elsewhere"));
    ASSERT_EQ(::symlink(QFile::encodeName(linkedFolder).constData(), QFile::encodeName(folder + QStringLiteral("/linkdir")).constData()), 0);

    // The second identifier carries a path. It must neither stop the purge of the other entries
    // nor lead it to the file outside.
    provider.purgeNotNeededImagesUsingIds({QStringLiteral("keep"), QStringLiteral("../elsewhere/target")});
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/keep.tiff")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/old.tiff")));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/notes.txt")));
    // isSymLink looks at the entry itself, where exists would follow the link and answer for its
    // target.
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/link.tiff")).isSymLink());
    EXPECT_FALSE(QFileInfo(folder + QStringLiteral("/linkdir")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/sub/inside.tiff")));
    // The link has gone but the file it pointed to remains: the purge unlinked the entry without
    // following it.
    EXPECT_TRUE(QFileInfo::exists(target));

    // No identifiers: every file goes, the folder beneath stays.
    provider.purgeNotNeededImagesUsingIds({});
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/keep.tiff")));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/sub/inside.tiff")));
    EXPECT_TRUE(QFileInfo::exists(target));
}

TEST_F(DestinationImagesTest, AnIdentifierThatIsNotOnePlainNameTouchesNothing)
{
    const QString outside = writeFile(QStringLiteral("root/x.tiff"), "untouched");
    // One valid entry is stored as a control; the listing after the loop must show it and nothing
    // else.
    ASSERT_TRUE(provider.setImage(picture(), QStringLiteral("inside")));
    for (const QString &id : {QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("."),
                              QStringLiteral("")}) {
        SCOPED_TRACE(id.toStdString());
        // A fresh sink for each identifier, so a message logged for an earlier one cannot satisfy
        // the check for this one.
        testsupport::CaptureLogSink log;
        EXPECT_FALSE(provider.setImage(picture(), id));
        EXPECT_TRUE(provider.imageWithId(id).isNull());
        EXPECT_TRUE(provider.imagePathForId(id).isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("Not a plain identifier")));
    }
    QFile file(outside);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("untouched"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("inside.tiff")});

    // Refused names are logged and answered with false, a null image or an empty path. A null
    // image or a null identifier throws instead.
    EXPECT_THROW(provider.setImage(QImage(), QStringLiteral("id")), TLException);
    EXPECT_THROW(provider.imageWithId(QString()), TLException);
}

TEST_F(DestinationImagesTest, AFailedWriteIsLoggedAndTheIconStillReturned)
{
    // The cache folder's parent is a file: nothing can be made there.
    const QString parent = QFileInfo(folder).path();
    // Only the grandparent is made as a folder; the parent's name is then taken by a plain file.
    // Creating the cache folder fails this way even for root, whom permission bits would not stop.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(parent).path()));
    writeFile(QDir(tempDir()).relativeFilePath(parent), "a file");
    const QString volume = tempPath(QStringLiteral("Volume"));
    ASSERT_TRUE(QDir().mkpath(volume));
    testsupport::CaptureLogSink log;
    EXPECT_FALSE(provider.imageForBackupPlan(plan(QStringLiteral("Kestrove_Other_4"), volume)).isNull());
    // The expected text stops just before the size, so the check does not depend on the dimensions
    // of the icon.
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to write image to path ") + folder + QStringLiteral("/Kestrove_Other_4.tiff. Image size is ")));
}

} // namespace
