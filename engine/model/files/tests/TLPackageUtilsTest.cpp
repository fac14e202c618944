/*
 * Checks how a path is resolved to the package that encloses it, either through a listed extension
 * or through a Contents/Info.plist found on disk. The test first builds a few folders in a
 * temporary directory, then runs a table of paths through packagePathForPath and finally asks the
 * folder and extension predicates directly. Rows built with tempPath depend on the folders written
 * beforehand, so the setup has to come first.
 */
#include "engine/model/files/TLPackageUtils.h"

#include "testsupport/TempDirTest.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

class TLPackageUtilsTest : public testsupport::TempDirTest {};

TEST_F(TLPackageUtilsTest, APackageIsAListedExtensionOrAFolderWithContentsInfoPlist)
{
    writeFile(u"Made.old/Contents/Info.plist"_s, "<plist/>");
    writeFile(u"notes.old/report.doc"_s, "x");
    writeFile(u"Half.old/Contents/readme"_s, "x");
    // Real.APP gets a Contents folder but no Info.plist, so only its extension, matched without
    // regard to case, can make it a package.
    ASSERT_TRUE(QDir().mkpath(tempPath(u"Real.APP/Contents"_s)));

    struct Case {
        QString path;
        QString package; // expected package path, or empty
    };
    const Case cases[] = {
        {u"/Applications/Mail.app/Contents/Info.plist"_s, u"/Applications/Mail.app"_s},
        {u"/Users/a/Story.rtfd/TXT.rtf"_s, u"/Users/a/Story.rtfd"_s},
        {u"/Users/a/VMs/Win.vmwarevm/disk.vmdk"_s, u"/Users/a/VMs/Win.vmwarevm"_s},
        {tempPath(u"Real.APP/Contents"_s), tempPath(u"Real.APP"_s)},                 // any case
        {tempPath(u"Made.old/Contents/MacOS"_s), tempPath(u"Made.old"_s)},           // by layout
        {tempPath(u"notes.old"_s), QString()},                                      // a dot is not enough
        {tempPath(u"Half.old/Contents"_s), QString()},                              // Contents alone is not
        {u"/home/a/Book 1.5/linux-6.1/src"_s, QString()},
        {u"/home/a/.config/app"_s, QString()},
        {u"/"_s, QString()},
        {QString(), QString()},
    };
    for (int round = 0; round < 2; ++round) { // the second round answers from the remembered folder
        for (const Case &c : cases) {
            // The immediate repeat asks about the same folder with no other path in between, while
            // the outer round comes back to it after all the other cases.
            for (int again = 0; again < 2; ++again)
                EXPECT_EQ(TLPackageUtils::packagePathForPath(c.path), c.package) << c.path.toStdString();
        }
    }
    EXPECT_TRUE(TLPackageUtils::isPackage(tempPath(u"Made.old"_s)));
    EXPECT_FALSE(TLPackageUtils::isPackage(tempPath(u"notes.old"_s)));
    EXPECT_TRUE(TLPackageUtils::isPackageExtension(u"Framework"_s));
    EXPECT_FALSE(TLPackageUtils::isPackageExtension(u"old"_s));
    const QStringList &list = TLPackageUtils::packageExtensions();
    for (const char *required : {"app", "bundle", "framework", "plugin", "kext", "pkg", "mpkg", "rtfd", "vmwarevm"})
        EXPECT_TRUE(list.contains(QLatin1StringView(required))) << required;
    // Callers may ask in any case, as "Framework" above, but the entries themselves must be lower
    // case.
    for (const QString &extension : list)
        EXPECT_EQ(extension, extension.toLower());
}
