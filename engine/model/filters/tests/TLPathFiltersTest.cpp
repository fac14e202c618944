/*
 * Checks the single filters that judge an item by its place, name, extension, codes, size or
 * hidden state, and the lookup of the home folder that some of them build on. Paths are split into
 * items and put to the filters, often through checkProbes, which asks each question with the
 * filter first as an inclusion and then as an exclusion. Tests that need files on disk or a home
 * use fixtures derived from TempDirTest. The home depends on shared state: an OwnerScope changes
 * it while the scope object lives, so a filter that takes its home on creation has to be made
 * inside the scope.
 */
#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLBundleFilter.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/filters/TLFileCategoryFilter.h"
#include "engine/model/filters/TLFileNameFilter.h"
#include "engine/model/filters/TLFileSizeFilter.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/filters/TLHiddenFilter.h"
#include "engine/model/filters/TLHomeDirectoryFilter.h"
#include "engine/model/filters/TLOtherCategoryFilter.h"
#include "platform/core/PathAlgebra.h"
#include "platform/core/Paths.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Splits the path the way items carry it: "/home/a/f" becomes parent "/home/a" and name "f". Size,
// codes and attributes keep their defaults, so a test that needs them sets them afterwards.
TLBackupFilterItem item(const QString &path, bool isFile = true)
{
    TLBackupFilterItem it;
    it.setParent(platform::path::stringByDeletingLastPathComponent(path));
    it.setName(platform::path::lastPathComponent(path));
    it.setIsFile(isFile);
    return it;
}

TLBackupFilterItem folder(const QString &path)
{
    return item(path, false);
}

// The answer for a path: files through acceptsItem, folders through mayScanFolder.
struct Probe {
    QString path;
    bool isFile;
    // Has no effect for a file, because acceptsItem takes no such flag; file rows carry Deep as a
    // filler.
    bool shallow;
    TLFilterAnswer inclusion; // the answer of the filter as an inclusion
    TLFilterAnswer exclusion; // the answer of the same filter as an exclusion
};

// Changes the role of the filter it is given. Both expected answers stand in one row because an
// exclusion is not a plain reversal: folders above a filter's place get 1 from the inclusion but
// -1 from the exclusion.
void checkProbes(TLBackupFilter &filter, const std::vector<Probe> &probes)
{
    for (const bool inclusion : {true, false}) {
        filter.setIsInclusion(inclusion);
        for (const Probe &p : probes) {
            const TLBackupFilterItem it = item(p.path, p.isFile);
            const TLFilterAnswer answer = p.isFile ? filter.acceptsItem(it) : filter.mayScanFolder(it, p.shallow);
            EXPECT_EQ(answer, inclusion ? p.inclusion : p.exclusion)
                << filter.className().toStdString() << (inclusion ? " inclusion " : " exclusion ")
                << (p.isFile ? "file " : p.shallow ? "folder (shallow) " : "folder ") << p.path.toStdString();
        }
    }
    // Leaves an inclusion behind whatever the role was before, and later checks in the same test,
    // such as those on rootDirectories, rely on it.
    filter.setIsInclusion(true);
}

constexpr bool File = true;
constexpr bool Folder = false;
constexpr bool Shallow = true;
constexpr bool Deep = false;

} // namespace

// Below its folder the inclusion says 1, below an excepted subfolder 0, and the exclusion says the
// opposite; outside, both say -1. On a deep walk the inclusion opens "/Users" to get down to its
// folder. The exclusion must not answer 0 there, as that would shut out "/Users/b" too.
TEST(TLDirectoryFilterTest, PlaceTestWithExceptedSubfolders)
{
    TLDirectoryFilter filter(u"/Users/a/Documents"_s);
    // In spite of the method's name, the exception is given as a full path.
    filter.addRelativePathExclusion(u"/Users/a/Documents/Old"_s);
    checkProbes(filter, {
        {u"/Users/a/Documents/x"_s, File, Deep, 1, 0},
        {u"/Users/a/Documents/Old/y"_s, File, Deep, 0, 1},
        {u"/Users/b/z"_s, File, Deep, -1, -1},
        {u"/Users/a/Documents2/x"_s, File, Deep, -1, -1},
        {u"/users/A/documents/old/deeper/y"_s, File, Deep, 0, 1},
        {u"/Users"_s, Folder, Deep, 1, -1},
        {u"/"_s, Folder, Deep, 1, -1},
        {u"/Users"_s, Folder, Shallow, -1, -1},
        {u"/Users/a/Documents"_s, Folder, Shallow, 1, 0},
        {u"/Users/a/Documents/Old"_s, Folder, Deep, 0, 1},
        {u"/Users/b"_s, Folder, Deep, -1, -1},
    });
    EXPECT_EQ(filter.rootDirectories(), QStringList{u"/Users/a/Documents"_s});
    filter.setIsInclusion(false);
    EXPECT_TRUE(filter.rootDirectories().isEmpty());
}

// Folding can change the length of a name: "Straße" has 6 letters and "STRASSE" 7, yet they match.
// Lengths of unfolded paths therefore prove nothing about a match.
TEST(TLDirectoryFilterTest, PathsCompareIgnoringCaseWithFullFolding)
{
    struct Case {
        QString directory;
        QString path;
        TLFilterAnswer expected;
    };
    // An accented letter matches its decomposed form, "É" against "e" plus U+0301, but not the
    // bare letter. A match also has to end at the border of a name: "docsé" and "élan2" begin like
    // the filter's folder and are still other folders. Doubled slashes on either side count as
    // one.
    const Case cases[] = {
        {u"/Users/A/Docs"_s, u"/users/a/docs/f"_s, 1},
        {u"/home/Straße"_s, u"/home/STRASSE/f"_s, 1},
        {u"/home/Élan"_s, u"/home/e\u0301lan/f"_s, 1},
        {u"/home/Élan"_s, u"/home/Elan/f"_s, -1},
        {u"/home/a/"_s, u"/home/a/f"_s, 1},       // a trailing slash still covers the folder
        {u"/home//a"_s, u"/home/a/b/f"_s, 1},
        {u"/"_s, u"/anything/f"_s, 1},
        {QString(), u"/anything/f"_s, -1},        // no directory: no opinion
        // A folder in ASCII and paths that are not.
        {u"/Users/A/Docs"_s, u"/users/a/docs/été/f"_s, 1},
        {u"/Users/A/Docs"_s, u"/users/a/docsé/f"_s, -1},
        {u"/Users/A/Docs"_s, u"/users/a/doc/é"_s, -1},
        {u"/Users/A/Docs"_s, u"/users/a/é"_s, -1},
        {u"/Users/A/Docs"_s, u"/users//a/docs//é/f"_s, 1},
        {u"/home/k"_s, u"/home/K/f"_s, 1},  // the Kelvin sign folds to "k"
        {u"/home/k"_s, u"/home/Kb/f"_s, -1},
        {u"/home/K"_s, u"/home/k/f"_s, 1},
        {u"/Users/A/Docs"_s, u"/users/b/été/f"_s, -1},         // another branch, told before the "é"
        {u"/Users/A/Docs"_s, u"/users/a/docs\u0301/f"_s, -1}, // a combining accent lengthens the name
        // A folder outside ASCII and paths in and out of it.
        {u"/home/Élan"_s, u"/usr/élan/f"_s, -1},
        {u"/home/Élan"_s, u"/HOME/e\u0301LAN/f"_s, 1},
        {u"/home/Élan/x"_s, u"/home/élan/X/été"_s, 1},
        {u"/home/Élan/x"_s, u"/home/élan/y/f"_s, -1},
        {u"/home/Élan"_s, u"/home/élan2/f"_s, -1},
    };
    for (const Case &c : cases) {
        TLDirectoryFilter filter(c.directory);
        EXPECT_EQ(filter.acceptsItem(item(c.path)), c.expected) << c.directory.toStdString() << " " << c.path.toStdString();
    }
}

TEST(TLDirectoryFilterTest, AncestorsOnTheWayDownCompareIgnoringCase)
{
    // A deep walk's mayScanFolder lets through every folder above the filter's folder.
    struct Case {
        QString directory;
        QString folder;
        TLFilterAnswer expected;
    };
    // An ancestor has to match in whole names too: "/home/Élan" is on the way to "/home/Élan/x",
    // while "/home/élan2" is not.
    const Case cases[] = {
        {u"/Users/A/Docs"_s, u"/users/a"_s, 1},
        {u"/Users/A/Docs"_s, u"/users/é"_s, -1},
        {u"/Users/A/Docs"_s, u"/"_s, 1},
        {u"/home/Élan/x"_s, u"/HOME/e\u0301lan"_s, 1},
        {u"/home/Élan/x"_s, u"/home/élan2"_s, -1},
        {u"/home/Élan/x"_s, u"/home/other"_s, -1},
        {u"/home/k/x"_s, u"/home/K"_s, 1}, // the Kelvin sign folds to "k"
    };
    for (const Case &c : cases) {
        TLDirectoryFilter filter(c.directory);
        EXPECT_EQ(filter.mayScanFolder(folder(c.folder), false), c.expected) << c.directory.toStdString() << " " << c.folder.toStdString();
    }
}

TEST(TLDirectoryFilterTest, ExclusionListOperations)
{
    TLDirectoryFilter filter(u"/d"_s);
    filter.setExclusions({u"/d/a"_s, u"/d/b"_s, u"/d/a"_s});
    // Removes each copy of the path, not just the first: a, b, a becomes b.
    filter.removeRelativePathExclusion(u"/d/a"_s);
    EXPECT_EQ(filter.exclusions(), QStringList{u"/d/b"_s});
    filter.addRelativePathExclusion(u"/d/c"_s);
    // The list is b, c at this point, so index 0 takes out "/d/b".
    filter.removeExclusionAtIndex(0);
    EXPECT_EQ(filter.exclusions(), QStringList{u"/d/c"_s});
    // One entry is left, so index 1 is the first one past the end.
    EXPECT_THROW(filter.removeExclusionAtIndex(1), TLException);
    // The answers follow the edited list: "/d/c" is excepted now, and "/d/b" is covered again.
    EXPECT_EQ(filter.acceptsItem(item(u"/d/c/x"_s)), 0);
    EXPECT_EQ(filter.acceptsItem(item(u"/d/b/x"_s)), 1);
}

// The folder that holds the file is opened even on a shallow walk, because the file lies directly
// in it; folders further up need a deep one. As an exclusion the filter says -1 for these folders,
// since a 0 would shut out the file's neighbours as well.
TEST(TLFileNameFilterTest, OneFileByItsExactPath)
{
    TLFileNameFilter filter(u"/Users/a/Notes/todo.txt"_s);
    checkProbes(filter, {
        {u"/Users/a/Notes/todo.txt"_s, File, Deep, 1, 0},
        {u"/users/a/notes/todo.txt"_s, File, Deep, -1, -1}, // case-sensitive, unlike directories
        {u"/Users/a/Notes/todo.txt.bak"_s, File, Deep, -1, -1},
        {u"/Users/a/Notes"_s, Folder, Shallow, 1, -1},
        {u"/Users/a/Notes"_s, Folder, Deep, 1, -1},
        {u"/Users/a"_s, Folder, Deep, 1, -1},
        {u"/Users/a"_s, Folder, Shallow, -1, -1},
        {u"/Users/a/Notes/sub"_s, Folder, Deep, -1, -1},
        {u"/Users/b"_s, Folder, Deep, -1, -1},
    });
    // A root is a folder to walk, so it is the file's parent and not the file.
    EXPECT_EQ(filter.rootDirectories(), QStringList{u"/Users/a/Notes"_s});
    try {
        filter.setFileName(QString());
        FAIL() << "no exception";
    } catch (const TLException &e) {
        EXPECT_EQ(e.reason(), u"Invalid parameter not satisfying: fileName != nil"_s);
    }
}

class TLFileNameFilterFilesTest : public testsupport::TempDirTest {};

TEST_F(TLFileNameFilterFilesTest, CountsTheFileOnDiskOnly)
{
    const QString path = writeFile(u"a/file"_s, QByteArray(1234, 'x'));
    TLFileNameFilter filter(path);
    EXPECT_EQ(filter.noOfFiles(), 1);
    EXPECT_EQ(filter.totalSize(), 1234);
    // A folder counts as no file and 0 bytes, although this one holds the file written above.
    filter.setFileName(tempPath(u"a"_s));
    EXPECT_EQ(filter.noOfFiles(), 0);
    EXPECT_EQ(filter.totalSize(), 0);
    // A path that does not exist gives 0 and no exception.
    filter.setFileName(tempPath(u"missing"_s));
    EXPECT_EQ(filter.noOfFiles(), 0);
}

class TLFileCategoryFilterTest : public testsupport::TempDirTest {};

// A file inside a package is judged by the package's extension in place of its own. A package is
// known by a listed extension such as "app", or by its layout on disk, which is why this test
// writes real files.
TEST_F(TLFileCategoryFilterTest, FilesAreJudgedByTheRealPackageThatHoldsThem)
{
    // A dotted folder that is a package by its layout, not by its extension.
    writeFile(u"home/Thing.old/Contents/Info.plist"_s, "<plist/>");
    // Same extension as Thing.old but without Contents/Info.plist, so the layout is what tells the
    // two apart.
    writeFile(u"home/notes.old/report.doc"_s, "x");
    const QString home = tempPath(u"home"_s);

    TLFileCategoryFilter filter;
    // "old" is listed on purpose: data.bin matches through its package Thing.old, while report.txt
    // in the plain folder notes.old gets -1.
    filter.setExtensions(QStringList{u"doc"_s, u"app"_s, u"old"_s});
    // Extensions of files and packages are compared in lower case, so "REPORT.DOC" and "Tool.APP"
    // match. A name that is just a dot and letters, as ".doc", has no extension. The dots in "Book
    // 1.5" and "linux-6.1" make no packages, so the files in them are judged by their own names.
    checkProbes(filter, {
        {u"/Applications/Tool.app/Contents/MacOS/Tool"_s, File, Deep, 1, 0},
        {u"/opt/Tool.APP/Contents/Resources/icon.png"_s, File, Deep, 1, 0},
        {home + u"/notes.old/report.doc"_s, File, Deep, 1, 0},   // a dotted folder is no package
        {home + u"/notes.old/report.txt"_s, File, Deep, -1, -1},
        {home + u"/Thing.old/Contents/data.bin"_s, File, Deep, 1, 0},
        {u"/home/a/Book 1.5/chapter.doc"_s, File, Deep, 1, 0},
        {u"/home/a/linux-6.1/Makefile"_s, File, Deep, -1, -1},
        {u"/home/a/REPORT.DOC"_s, File, Deep, 1, 0},
        {u"/home/a/.doc"_s, File, Deep, -1, -1},
        {u"/home/a/plain"_s, File, Deep, -1, -1},
    });
    filter.setExtensions(QStringList{u"txt"_s});
    // Inside a listed package the file's own extension does not count.
    EXPECT_EQ(filter.acceptsItem(item(u"/x/Tool.app/Contents/readme.txt"_s)), -1);
    // The file is beside Contents, not in it, and still belongs to the package, whose "old" is no
    // longer listed.
    EXPECT_EQ(filter.acceptsItem(item(home + u"/Thing.old/readme.txt"_s)), -1);
    EXPECT_EQ(filter.acceptsItem(item(home + u"/notes.old/readme.txt"_s)), 1);
    // Entries must be lower-case to match.
    filter.setExtensions(QStringList{u"DOC"_s});
    // The file's extension is lowered but the entry is not, so "doc" is compared with "DOC".
    EXPECT_EQ(filter.acceptsItem(item(u"/home/a/report.doc"_s)), -1);
}

TEST_F(TLFileCategoryFilterTest, TypeAndCreatorCodesAndFolders)
{
    TLFileCategoryFilter filter;
    filter.setFileTypes(QList<quint32>{0x4F454442}); // 'OEDB'
    TLBackupFilterItem file = item(u"/home/a/Database"_s);
    EXPECT_EQ(filter.acceptsItem(file), -1);
    file.setFileType(0x4F454442);
    EXPECT_EQ(filter.acceptsItem(file), 1);
    // Clears the type, so that the next match can come from the creator code alone.
    file.setFileType(0);
    filter.setCreatorCode(0x4F50494D); // 'OPIM'
    file.setCreatorCode(0x4F50494D);
    EXPECT_EQ(filter.acceptsItem(file), 1);
    // Both sides are now 0 and thus equal, which must not count as a match, or files without a
    // code would be taken.
    filter.setCreatorCode(0);
    file.setCreatorCode(0);
    EXPECT_EQ(filter.acceptsItem(file), -1); // creator 0 means none

    // The inclusion opens plain folders as well, since a matching file may lie further down.
    // Without includeBundles the exclusion leaves even a folder with a listed extension open.
    filter.setExtensions(QStringList{u"vmwarevm"_s});
    checkProbes(filter, {
        {u"/home/a/Win.vmwarevm"_s, Folder, Deep, 1, -1},
        {u"/home/a/plain"_s, Folder, Deep, 1, -1},
    });
    // Now the bundle folder itself is judged, so the exclusion closes it with 0.
    filter.setIncludeBundles(true);
    checkProbes(filter, {
        {u"/home/a/Win.vmwarevm"_s, Folder, Deep, 1, 0},
        {u"/home/a/plain"_s, Folder, Shallow, -1, -1},
    });
    // A category is not tied to a place, so the walk has to start at the top.
    EXPECT_EQ(filter.rootDirectories(), QStringList{u"/"_s});
}

TEST(TLHiddenFilterTest, DotNamesAnywhereInThePathOrTheInvisibleBit)
{
    TLHiddenFilter filter;
    // One hidden name anywhere in the path is enough, as with ".ssh/config". The name must begin
    // with a single dot: "..hidden" begins with two and "x." ends with one, so neither counts.
    checkProbes(filter, {
        {u"/Users/a/.DS_Store"_s, File, Deep, 1, 0},
        {u"/Users/a/.ssh/config"_s, File, Deep, 1, 0},
        {u"/Users/a/.Trash"_s, Folder, Deep, 1, 0},
        {u"/Users/a/..hidden"_s, File, Deep, -1, -1},
        {u"/Users/a/visible.txt"_s, File, Deep, -1, -1},
        {u"/Users/a/x."_s, File, Deep, -1, -1},
        {u"/Users/a"_s, Folder, Shallow, -1, -1},
    });
    TLBackupFilterItem invisible = item(u"/Users/a/Icon"_s);
    // With this bit set, an item without a dot in its path is hidden too.
    invisible.setMacAttributes(0x02);
    EXPECT_EQ(filter.acceptsItem(invisible), 1);
    EXPECT_EQ(filter.rootDirectories(), QStringList{u"/"_s});

    TLBackupFilterItem nameless;
    try {
        filter.acceptsItem(nameless);
        FAIL() << "no exception";
    } catch (const TLException &e) {
        EXPECT_EQ(e.reason(), u"Invalid parameter not satisfying: Invalid file name"_s);
    }
    // The same nameless item that threw above now gets an answer: the attributes are looked at
    // before the name is checked.
    nameless.setMacAttributes(0x02);
    EXPECT_EQ(filter.acceptsItem(nameless), 1);
}

TEST(TLFileSizeFilterTest, StrictThresholdsInBinaryUnits)
{
    struct Case {
        QString number;
        QString unit;
        bool less;
        quint64 size;
        TLFilterAnswer expected;
    };
    // Units are powers of 1024 and the limit itself matches neither way: 10 KB is 10240 bytes, so
    // 10239 is less, 10241 is more and 10240 gives -1 in both directions. "TB" and a missing unit
    // are not understood and yield -1 even at the extreme sizes. In " 4 KB" the leading blank and
    // the trailing text are skipped, which leaves 4 * 1024 = 4096, and 4097 is above it.
    const Case cases[] = {
        {u"10"_s, u"KB"_s, true, 10239, 1},
        {u"10"_s, u"KB"_s, true, 10240, -1},
        {u"10"_s, u"KB"_s, false, 10240, -1},
        {u"10"_s, u"KB"_s, false, 10241, 1},
        {u"1.5"_s, u"MB"_s, false, 1572865, 1},
        {u"1.5"_s, u"MB"_s, false, 1572864, -1},
        {u"2"_s, u"GB"_s, true, 2147483647, 1},
        {u"10"_s, u"TB"_s, true, 0, -1},
        {u"10"_s, u"TB"_s, false, ~0ull, -1},
        {u"10"_s, QString(), false, ~0ull, -1},
        {u" 4 KB"_s, u"KB"_s, false, 4097, 1},
        {u"many"_s, u"KB"_s, false, 1, 1},  // no number: a threshold of 0
        {u"-1"_s, u"KB"_s, true, 0, -1},    // a negative threshold disables the test
    };
    for (const Case &c : cases) {
        TLFileSizeFilter filter;
        filter.setFileSizeAndSizeUnit(c.number, c.unit);
        filter.setSizeIsLess(c.less);
        TLBackupFilterItem file = item(u"/f"_s);
        file.setFileSize(c.size);
        EXPECT_EQ(filter.acceptsItem(file), c.expected) << c.number.toStdString() << c.unit.toStdString() << " " << c.size;
        filter.setIsInclusion(false);
        // The exclusion turns a match into 0; without a match it has no opinion either.
        EXPECT_EQ(filter.acceptsItem(file), c.expected == 1 ? 0 : -1);
    }
    TLFileSizeFilter filter;
    filter.setFileSizeAndSizeUnit(u"3"_s, u"MB"_s);
    // The value comes back in the chosen unit, while sizeInBytes has it multiplied out to 3145728.
    EXPECT_EQ(filter.fileSizeValue(), 3.0);
    EXPECT_EQ(filter.sizeInBytes(), 3.0 * 1024 * 1024);
    // A folder has no size to judge, so the inclusion lets the walk in and the exclusion does not
    // close it.
    checkProbes(filter, {{u"/any"_s, Folder, Deep, 1, -1}});
}

TEST(TLBundleFilterTest, ClosesListedFoldersWithoutJudgingFiles)
{
    // Extensions read from a dictionary are lowered, so "APP" is kept as "app".
    const QVariantMap dictionary{{TLBackupFilter_IsInclusion, false},
                                 {kTLBundleFilterExtensionsKeyName, QStringList{u"APP"_s, u"photoslibrary"_s}}};
    TLBundleFilter filter(dictionary);
    EXPECT_EQ(filter.extensions(), (QStringList{u"app"_s, u"photoslibrary"_s}));
    // As an inclusion this filter has no opinion at all; as an exclusion it closes listed folders,
    // shallow or deep. A file named like a bundle gets -1 in both roles.
    checkProbes(filter, {
        {u"/Applications/Mail.App"_s, Folder, Deep, -1, 0},
        {u"/Users/a/Photos.photoslibrary"_s, Folder, Shallow, -1, 0},
        {u"/Users/a/notes.txt"_s, Folder, Deep, -1, -1},
        {u"/Applications/Mail.app"_s, File, Deep, -1, -1},
    });
    // checkProbes has left the filter as an inclusion, and even so it offers no place to start a
    // walk.
    EXPECT_TRUE(filter.rootDirectories().isEmpty());
}

class TLHomeFiltersTest : public testsupport::TempDirTest {
protected:
    // Expected paths are built from the paths table, so they fit whatever home the test runs with.
    QString home() const { return platform::Paths::root(platform::Paths::Root::Home); }
};

TEST_F(TLHomeFiltersTest, HomeDirectoryFilterWorksBelowTheCurrentHome)
{
    TLHomeDirectoryFilter filter;
    // A new filter takes the current home, and with no relPath set its full path is the home
    // itself.
    EXPECT_EQ(filter.directory(), home());
    EXPECT_EQ(filter.fullPath(), home());
    filter.setRelPath(u"Work"_s);
    filter.addRelativePathExclusion(home() + u"/Work/tmp"_s);
    EXPECT_EQ(filter.fullPath(), home() + u"/Work"_s);
    // Once relPath is set, the home is merely a folder on the way to "Work": open to a deep walk,
    // -1 for a shallow one.
    checkProbes(filter, {
        {home() + u"/Work/a.txt"_s, File, Deep, 1, 0},
        {home() + u"/Work/tmp/a.txt"_s, File, Deep, 0, 1},
        {home() + u"/Other/a.txt"_s, File, Deep, -1, -1},
        {home(), Folder, Deep, 1, -1},
        {home(), Folder, Shallow, -1, -1},
    });
    EXPECT_EQ(filter.rootDirectories(), QStringList{home() + u"/Work"_s});

    // Stored on another machine: expandTildeInPath takes this user's home again.
    filter.setDirectory(u"/elsewhere"_s);
    EXPECT_EQ(filter.fullPath(), u"/elsewhere/Work"_s);
    // Replaces the whole directory although "/elsewhere" contains no tilde; relPath is kept.
    filter.expandTildeInPath();
    EXPECT_EQ(filter.fullPath(), home() + u"/Work"_s);

    // A dictionary without "directory" takes the current home, one without "relPath" the
    // whole of it.
    TLHomeDirectoryFilter read(QVariantMap{{TLBackupFilter_IsInclusion, true}});
    EXPECT_EQ(read.fullPath(), home());
}

TEST_F(TLHomeFiltersTest, OtherCategoryFilterLeavesTheStandardFoldersOut)
{
    TLOtherCategoryFilter filter;
    // ASSERT ends the test here, because front and back need a list that is not empty.
    ASSERT_EQ(filter.exclusions().size(), 9);
    EXPECT_EQ(filter.exclusions().front(), home() + u"/Documents"_s);
    EXPECT_EQ(filter.exclusions().back(), home() + u"/Library/Preferences"_s);
    // Library is not excluded as a whole, just some folders in it: Caches gives 0, while Fonts
    // still gives 1.
    checkProbes(filter, {
        {home() + u"/notes.txt"_s, File, Deep, 1, 0},
        {home() + u"/Documents/a.doc"_s, File, Deep, 0, 1},
        {home() + u"/Library/Caches/x"_s, File, Deep, 0, 1},
        {home() + u"/Library/Fonts/x"_s, File, Deep, 1, 0},
        {home() + u"/Music"_s, Folder, Deep, 0, 1},
    });

    // Stored with an extra exclusion and read back again and again: each standard one once.
    filter.addRelativePathExclusion(home() + u"/Downloads"_s);
    QVariantMap dictionary = filter.toDictionary(false);
    // Reading a dictionary puts the standard exclusions in. If they were simply appended to the
    // stored ones, the list would grow by nine each round; it has to stay at 9 + 1 = 10.
    for (int round = 0; round < 3; ++round)
        dictionary = TLOtherCategoryFilter(dictionary).toDictionary(false);
    const QStringList exclusions = TLOtherCategoryFilter(dictionary).exclusions();
    EXPECT_EQ(exclusions.size(), 10);
    EXPECT_EQ(exclusions.count(home() + u"/Music"_s), 1);
    EXPECT_TRUE(exclusions.contains(home() + u"/Downloads"_s));
}

TEST_F(TLHomeFiltersTest, TildesExpandAgainstTheCurrentHome)
{
    TLDirectoryFilter directory(u"~/Projects"_s);
    directory.addRelativePathExclusion(u"~/Projects/old"_s);
    directory.expandTildeInPath();
    EXPECT_EQ(directory.directory(), home() + u"/Projects"_s);
    EXPECT_EQ(directory.exclusions(), QStringList{u"~/Projects/old"_s}); // exclusions are left alone

    TLFileNameFilter name(u"~/notes.txt"_s);
    name.expandTildeInPath();
    EXPECT_EQ(name.fileName(), home() + u"/notes.txt"_s);
    EXPECT_EQ(name.rootDirectories(), QStringList{home()});
}

TEST_F(TLHomeFiltersTest, InsideARootProcessTheHomeIsThePlanOwnersNotRoots)
{
    // Any account other than the process's own user, with a home in the user database.
    const uid_t owner = ::geteuid() == 65534 ? 0 : 65534;
    // An account without an entry in the user database yields an empty path, and the test is
    // skipped for lack of a home to compare with.
    const QString ownerHome = TLFilterHomeFolder::homeFolderForUser(owner);
    if (ownerHome.isEmpty())
        GTEST_SKIP() << "no user database entry for uid " << owner;
    {
        // Holds to the end of this block; the filters below are made and expanded while it is in
        // force.
        TLFilterHomeFolder::OwnerScope scope(owner);
        EXPECT_EQ(TLFilterHomeFolder::currentUserHomeFolder(), ownerHome);
        TLOtherCategoryFilter other;
        EXPECT_EQ(other.directory(), ownerHome);
        EXPECT_EQ(other.exclusions().front(), ownerHome + u"/Documents"_s);
        TLDirectoryFilter directory(u"~/Work"_s);
        directory.expandTildeInPath();
        EXPECT_EQ(directory.directory(), ownerHome + u"/Work"_s);
        {
            // The process's own user keeps the home of the paths table.
            TLFilterHomeFolder::OwnerScope self(::geteuid());
            EXPECT_EQ(TLFilterHomeFolder::currentUserHomeFolder(), home());
        }
        // The end of the inner scope brings back the outer owner, not the home of the process.
        EXPECT_EQ(TLFilterHomeFolder::currentUserHomeFolder(), ownerHome);
    }
    EXPECT_EQ(TLFilterHomeFolder::currentUserHomeFolder(), home());
}

TEST_F(TLHomeFiltersTest, AnOwnerWithoutAHomeSelectsNothing)
{
    const uid_t unknown = 3999999999u;
    // Makes sure that the number really has no entry on this machine; otherwise the checks below
    // would mean nothing.
    ASSERT_TRUE(TLFilterHomeFolder::homeFolderForUser(unknown).isNull());
    // Set up before the scope and the filter, so that an error logged by either is caught.
    testsupport::CaptureLogSink log(platform::LogLevel::Error);
    TLFilterHomeFolder::OwnerScope scope(unknown);
    TLOtherCategoryFilter filter;
    // A missing home must not be read as "/", which would make the filter cover the whole disk.
    // Path, exclusions and roots therefore stay empty, and the answers are -1 even for the top
    // folder.
    EXPECT_TRUE(filter.fullPath().isEmpty());
    EXPECT_TRUE(filter.exclusions().isEmpty());
    EXPECT_TRUE(filter.rootDirectories().isEmpty());
    EXPECT_EQ(filter.acceptsItem(item(u"/root/secret"_s)), -1);
    EXPECT_EQ(filter.mayScanFolder(folder(u"/"_s), false), -1);
    // The empty selection has to leave a trace in the log, since the answers alone look like an
    // ordinary lack of opinion.
    EXPECT_FALSE(log.records().empty());
}
