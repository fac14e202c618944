/*
 * Pins the naming rules of a backup tree: how a file name and a time stamp combine into a version
 * name, how the stamp is recovered from it, and which names belong to the engine.
 */
#include "engine/model/plans/TLBackupTreeNames.h"

#include <gtest/gtest.h>

namespace {

// The stamp contains no dot, so it cannot be confused with the start of an extension.
const QString kStamp = QStringLiteral("2009-03-01T10;00;00");

} // namespace

TEST(TLBackupTreeNamesTest, AVersionNameAndItsInverseSplitAsTheDaemonWrites)
{
    struct Case {
        QString name;
        QString version;
    };
    // The stamp goes before the last dot, so archive.tar.gz is split at ".gz". A leading dot, as
    // in .bashrc, does not start an extension, and neither does a trailing one: "a." takes the
    // stamp at its end.
    const Case cases[] = {
        {QStringLiteral("a.txt"), QStringLiteral("a@2009-03-01T10;00;00.txt")},
        {QStringLiteral("archive.tar.gz"), QStringLiteral("archive.tar@2009-03-01T10;00;00.gz")},
        {QStringLiteral(".bashrc"), QStringLiteral(".bashrc@2009-03-01T10;00;00")},
        {QStringLiteral("Makefile"), QStringLiteral("Makefile@2009-03-01T10;00;00")},
        {QStringLiteral("a."), QStringLiteral("a.@2009-03-01T10;00;00")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(TLBackupTreeNames::versionFileName(c.name, kStamp), c.version);
        // The inverse needs the original name too, as that tells it which base and extension
        // surround the stamp.
        EXPECT_EQ(TLBackupTreeNames::versionStampOf(c.version, c.name), kStamp);
        EXPECT_TRUE(c.version.startsWith(TLBackupTreeNames::versionBaseOf(c.name)));
    }
    // Not versions of a.txt: no stamp, another extension, another base, the file itself.
    for (const QString &other : {QStringLiteral("a@.txt"), QStringLiteral("a@2009-03-01T10;00;00.jpg"),
                                 QStringLiteral("b@2009-03-01T10;00;00.txt"), QStringLiteral("a.txt"), QStringLiteral("a")})
        EXPECT_TRUE(TLBackupTreeNames::versionStampOf(other, QStringLiteral("a.txt")).isNull()) << other.toStdString();
}

TEST(TLBackupTreeNamesTest, EngineNamesAreTheOnesThePlanFolderKeeps)
{
    for (const QString &name : {QStringLiteral(".TolvaneBackupPlanSettings.plist"), QStringLiteral(".Tolvane a.txt.plist"),
                                QStringLiteral(".TolvaneTmp"), QStringLiteral(".TolvaneNameProbe-12"),
                                QStringLiteral(".tlcopy-x"), QStringLiteral(".tlfile-y")})
        EXPECT_TRUE(TLBackupTreeNames::isEngineName(name)) << name.toStdString();
    // A leading dot alone does not make an engine name, and the shared prefix does not either: the
    // first name has an underscore where an accepted one has a space.
    for (const QString &name : {QStringLiteral(".Tolvane_a.plist"), QStringLiteral("a.txt"), QStringLiteral(".com.hvn.tmp")})
        EXPECT_FALSE(TLBackupTreeNames::isEngineName(name)) << name.toStdString();
}
