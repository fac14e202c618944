// The destination names of a plan's files, on real source folders: refused characters, cuts on
// grapheme boundaries, numbering, case folding, entries read back from a destination, and
// look-ups from other threads while entries are made.
#include "daemon/backup/plan/TLDestinationNameMapping.h"

#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/CaseInsensitive.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The names have to exist on disk because the mapping takes account of what lies beside a name:
// x:y.txt becomes x_y.txt when it is alone in its folder, but x 2.txt when a real x_y.txt is
// there.
class TLDestinationNameMappingTest : public testsupport::TempDirTest {
protected:
    // A source folder of the test holding empty files of those names; its absolute path.
    QString sourceFolder(const QString &name, const QStringList &files)
    {
        // The canonical path is free of symbolic links. Tests that spell out an expected path
        // start from the same call, so the two agree character for character.
        const QString folder = QDir(tempDir()).canonicalPath() + u'/' + name;
        // mkpath makes the folders in between as well, so the name may be nested, as in Src/a:b.
        EXPECT_TRUE(QDir().mkpath(folder));
        for (const QString &file : files) {
            QFile made(folder + u'/' + file);
            EXPECT_TRUE(made.open(QIODevice::WriteOnly)) << qPrintable(file);
        }
        return folder;
    }
};

// The defaults refuse no character and keep names that differ only in case apart, so a test passes
// just what it is about.
TLDestinationNameMapping::Limits limitsOf(qint32 length, const QString &refused = QString(), bool folds = false)
{
    TLDestinationNameMapping::Limits limits;
    limits.maxFilenameLength = length;
    limits.invalidFilenameCharacters = refused;
    limits.foldsCase = folds;
    return limits;
}

QString lastComponent(const QString &path)
{
    // Without a slash lastIndexOf gives -1, and mid(0) then returns the whole string.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

struct NameCase {
    const char *what;
    // A name may use this many UTF-8 bytes less a reserve of 20: a limit of 30 leaves 10, and 20
    // leaves no room for a base. Under 20, or with -1 for no measured limit, names are not cut.
    qint32 maxFilenameLength;
    QString refused;
    QStringList besides; // other files of the source folder
    // Created in the source folder together with the files of besides, and then the one name that
    // is mapped.
    QString name;
    QString expected;
};

} // namespace

// One name in a folder of real files, mapped with the given limits: the name it is stored under
// (the test's folders above it are cut by the small limits too).
TEST_F(TLDestinationNameMappingTest, NamesAreReplacedCutAndNumberedAsTheDestinationRequires)
{
    const QString e = u"e\u0301"_s;         // e and a combining acute: one grapheme, 2 units, 3 bytes
    const QString smile = u"\U0001F600"_s; // a surrogate pair, 4 UTF-8 bytes
    const QString eAcute = u"\u00E9"_s;    // 1 unit, 2 bytes
    // With limit 31 a name has 11 bytes: .jpeg shrinks to .jpe, and 7 bytes are left for the base.
    // With 30, .txt leaves 6 bytes, which hold three letters of 2 bytes but one emoji of 4.
    // Combining pairs take 3 bytes, so 7 bytes hold two. A number replaces the last characters
    // instead of being added: x_y gives x 2. The probe's name .TolvaneTmp is itself 11 bytes, so
    // the cut under limit 31 lands exactly on it and .TolvaneT 2 has to stand in.
    const QList<NameCase> cases{
        {"a refused colon becomes _", 255, u":"_s, {}, u"x:y.txt"_s, u"x_y.txt"_s},
        {"a name taken by a file beside it is numbered", 255, u":"_s, {u"x_y.txt"_s}, u"x:y.txt"_s, u"x 2.txt"_s},
        {"the unchanged neighbour keeps its name", 255, u":"_s, {u"x:y.txt"_s}, u"x_y.txt"_s, u"x_y.txt"_s},
        {"several refused characters", 255, u"*?"_s, {}, u"a*b?c"_s, u"a_b_c"_s},
        {"a version metadata name", 255, QString(), {}, u".Tolvane notes.plist"_s, u".Tolvane_notes.plist"_s},
        {"the settings file's name", 255, QString(), {}, NSCommonTolvaneLocations::tolvanePennantSettingsFileName(),
         u"_"_s + NSCommonTolvaneLocations::tolvanePennantSettingsFileName()},
        {"a copy's temporary name", 255, QString(), {}, u".tlcopy-abcdef"_s, u"_.tlcopy-abcdef"_s},
        {"limit 31: 7 of the base and 4 of the extension", 31, QString(), {}, u"abcdefghijklmnopqrst.jpeg"_s,
         u"abcdefg.jpe"_s},
        {"limit 20: the extension alone", 20, QString(), {}, u"photograph.jpeg"_s, u".jpe"_s},
        {"below the reserve nothing is cut", 19, QString(), {}, u"photograph-of-the-lake.jpeg"_s,
         u"photograph-of-the-lake.jpeg"_s},
        {"no limit measured", -1, QString(), {}, u"photograph-of-the-lake.jpeg"_s, u"photograph-of-the-lake.jpeg"_s},
        {"UTF-8 bytes count: 3 two-byte letters and .txt", 30, QString(), {}, eAcute.repeated(7) + u".txt"_s,
         eAcute.repeated(3) + u".txt"_s},
        {"no surrogate pair is split", 30, QString(), {}, smile.repeated(5) + u".txt"_s, smile + u".txt"_s},
        {"emoji and letters without an extension", 30, QString(), {}, smile.repeated(2) + u"abcdefgh"_s, smile.repeated(2) + u"ab"_s},
        {"a combining mark stays with its letter", 31, QString(), {}, e.repeated(4) + u".txt"_s,
         e.repeated(2) + u".txt"_s},
        {"..abc cut to two is not ..", 22, QString(), {}, u"..abc"_s, u"2"_s},
        {".abc cut to one is not .", 21, QString(), {}, u".abc"_s, u"2"_s},
        {"a dot file keeps no extension", 25, QString(), {}, u".bashrc-local"_s, u".bash"_s},
        {"a cut that would give the write probe's name", 31, QString(), {}, u".TolvaneTmp-notes"_s, u".TolvaneT 2"_s},
    };
    int index = 0;
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row has a folder and a mapping of its own, so a name taken in one row cannot cause
        // numbering in another.
        const QString folder = sourceFolder(u"case%1"_s.arg(++index), QStringList(c.besides) << c.name);
        TLDestinationNameMapping mapping;
        mapping.setLimits(limitsOf(c.maxFilenameLength, c.refused));
        bool added = false;
        const QString mapped = mapping.mapFilename(folder + u'/' + c.name, false, &added);
        EXPECT_EQ(lastComponent(mapped), c.expected);
        // A cut between the halves of a surrogate pair would leave a lone half, which is not valid
        // UTF-16.
        EXPECT_TRUE(mapped.isValidUtf16());
        // Comparing the last names is enough here: the rows that keep their name use limits of
        // 255, 19 or -1, under which the folders above are not cut. Below a renamed folder even an
        // unchanged name would get an entry.
        EXPECT_EQ(added, c.expected != c.name);
        // Neither a look-up nor a second request may number the name afresh, or one source file
        // would end up under two stored names.
        if (added) {
            EXPECT_EQ(mapping.mapFilename(folder + u'/' + c.name, true), mapped) << "the entry answers a look-up";
            EXPECT_EQ(mapping.mapFilename(folder + u'/' + c.name, false), mapped) << "and keeps the name";
        }
    }
}

// The names share their first six letters and their extension, so the first takes report.txt and
// the other 129 need the numbers 2 to 130.
TEST_F(TLDestinationNameMappingTest, NumberingGoesOnPast97AndEveryNameStaysUniqueAndWithinTheLimit)
{
    // 130 long names that all cut to "report.txt" (limit 30: 10 left).
    QStringList names;
    // Padding the number to three digits keeps the source names equally long, from 000 to 129.
    for (int i = 0; i < 130; ++i)
        names << u"report-of-the-quarter-%1.txt"_s.arg(i, 3, 10, QChar(u'0'));
    const QString folder = sourceFolder(u"Reports"_s, names);
    TLDestinationNameMapping mapping;
    mapping.setLimits(limitsOf(30));

    QSet<QString> stored;
    for (const QString &name : names) {
        const QString mapped = lastComponent(mapping.mapFilename(folder + u'/' + name, false));
        // Size is measured in UTF-8 bytes, as the limit is: 30 less the reserve of 20.
        EXPECT_LE(mapped.toUtf8().size(), 10) << qPrintable(mapped);
        EXPECT_FALSE(stored.contains(mapped)) << qPrintable(mapped);
        stored.insert(mapped);
    }
    EXPECT_TRUE(stored.contains(u"report.txt"_s));
    // The base pays for the number: of the 6 bytes before .txt, a space and the 2 take two, which
    // leaves repo.
    EXPECT_TRUE(stored.contains(u"repo 2.txt"_s));
    // By 98 the base is down to one letter, and it is the same at 130: the names have 8 and 9
    // bytes, so the third digit still fits within 10.
    EXPECT_TRUE(stored.contains(u"r 98.txt"_s));
    EXPECT_TRUE(stored.contains(u"r 130.txt"_s));
}

TEST_F(TLDestinationNameMappingTest, EverythingBelowAMappedFolderGetsItsOwnEntryAndALookUpAddsNothing)
{
    const QString folder = sourceFolder(u"Src/a:b"_s, {u"plain.txt"_s});
    TLDestinationNameMapping mapping;
    mapping.setLimits(limitsOf(255, u":"_s));
    const QString parent = QDir(tempDir()).canonicalPath() + u"/Src"_s;

    // With the look-up argument true and no entry made yet, the source path comes back unchanged,
    // even though the colon in its folder is refused.
    EXPECT_EQ(mapping.mapFilename(folder + u"/plain.txt"_s, true), folder + u"/plain.txt"_s);
    EXPECT_TRUE(mapping.renamingMappings().isEmpty()) << "a look-up adds nothing";

    EXPECT_EQ(mapping.mapFilename(folder + u"/plain.txt"_s, false), parent + u"/a_b/plain.txt"_s);
    const QVariantMap entries = mapping.renamingMappings();
    EXPECT_EQ(entries.value(folder).toString(), parent + u"/a_b"_s);
    EXPECT_EQ(entries.value(folder + u"/plain.txt"_s).toString(), parent + u"/a_b/plain.txt"_s);
    // Src and the folders above it keep their names and get no entry. plain.txt has one although
    // its own name is unchanged, because the folder in its path is not.
    EXPECT_EQ(entries.size(), 2);

    // A name a mapping took is numbered when its own file turns up later.
    EXPECT_EQ(mapping.mapFilename(parent + u"/a_b"_s, false), parent + u"/a 2"_s);
}

// The files of one folder reuse what their folders mapped to; each change that bears on it (the
// limits, entries read back, a new pass that lists the source folders again) is seen by the next
// file of the same folder.
TEST_F(TLDestinationNameMappingTest, TheNextFileOfAFolderSeesEveryChangeToWhatItsFoldersMapTo)
{
    // Every step maps a file not mapped before, since an entry made for an earlier file would
    // answer for that file and hide whether the folder was worked out again.
    const QString folder = sourceFolder(u"Src/a:b"_s, {u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s});
    const QString parent = QDir(tempDir()).canonicalPath() + u"/Src"_s;
    TLDestinationNameMapping mapping;
    // Case folding is on from the start because the last step needs A:B and a:b to collide.
    mapping.setLimits(limitsOf(255, QString(), true));
    mapping.passWillBegin();
    EXPECT_EQ(mapping.mapFilename(folder + u"/1"_s, false), folder + u"/1"_s);

    mapping.setInvalidFilenameCharacters(u":"_s);
    EXPECT_EQ(mapping.mapFilename(folder + u"/2"_s, false), parent + u"/a_b/2"_s);

    // The replacement also drops the a_b entry of the step before, so the third file can only
    // follow the folder's new value.
    mapping.replaceRenamingMappings({{folder, QString(parent + u"/elsewhere"_s)}});
    EXPECT_EQ(mapping.mapFilename(folder + u"/3"_s, false), parent + u"/elsewhere/3"_s);

    // A sibling that sorts first and folds to the same name: listed by the next pass, it keeps
    // the name and the folder takes another.
    mapping.replaceRenamingMappings({});
    mapping.setInvalidFilenameCharacters(QString());
    EXPECT_EQ(mapping.mapFilename(folder + u"/4"_s, false), folder + u"/4"_s);
    mapping.passCompleted();
    // Made between two passes, so only the second pass can list it. A is 0x41 and a is 0x61, which
    // puts A:B first in code-point order.
    ASSERT_TRUE(QDir().mkpath(parent + u"/A:B"_s));
    mapping.passWillBegin();
    const QString moved = mapping.mapFilename(folder + u"/5"_s, false);
    // The exact new name is left open. What counts is that the file no longer goes into a:b but
    // still lies in a folder below Src.
    EXPECT_FALSE(moved.startsWith(folder + u'/')) << qPrintable(moved);
    EXPECT_TRUE(moved.startsWith(parent + u'/')) << qPrintable(moved);
    mapping.passCompleted();
}

TEST_F(TLDestinationNameMappingTest, OnACaseFoldingDestinationNamesDifferingInCaseNeverShareAStoredFile)
{
    const QString folder = sourceFolder(u"Mixed"_s, {u"A.txt"_s, u"a.txt"_s, u"Notes.TXT"_s, u"x:y.txt"_s});
    TLDestinationNameMapping mapping;
    mapping.setLimits(limitsOf(255, u":"_s, true));

    const QString upper = mapping.mapFilename(folder + u"/A.txt"_s, false);
    const QString lower = mapping.mapFilename(folder + u"/a.txt"_s, false);
    EXPECT_EQ(lastComponent(upper), u"A.txt"_s) << "the first in code-point order keeps its name";
    // The whole paths are compared, which works because both files lie in the same folder and can
    // differ only in their last component.
    EXPECT_FALSE(platform::caseInsensitiveEquals(upper, lower)) << qPrintable(lower);

    // "x_Y.TXT" of another mapping and "x_y.txt" fold to one name.
    mapping.setRenamingMappings({{folder + u"/x;y.txt"_s, QString(folder + u"/X_Y.TXT"_s)}});
    const QString colon = mapping.mapFilename(folder + u"/x:y.txt"_s, false);
    EXPECT_FALSE(platform::caseInsensitiveEquals(lastComponent(colon), u"x_y.txt"_s)) << qPrintable(colon);

    // Read back with two values that fold together: the second is dropped.
    TLDestinationNameMapping readBack;
    readBack.setLimits(limitsOf(255, QString(), true));
    // The result is the number of entries dropped. The map is ordered by key, so p:1 comes first
    // and keeps P_1, and p:2 with p_1 is the one refused.
    EXPECT_EQ(readBack.replaceRenamingMappings({{folder + u"/p:1"_s, QString(folder + u"/P_1"_s)},
                                                {folder + u"/p:2"_s, QString(folder + u"/p_1"_s)}}),
              1);
}

TEST_F(TLDestinationNameMappingTest, EntriesReadBackAreTakenOnlyWhenTheyNameAPlainPathBelowThePlanRoot)
{
    const QString settings = NSCommonTolvaneLocations::tolvanePennantSettingsFileName();
    struct Entry {
        const char *what;
        QString key;
        QVariant value;
        bool taken;
    };
    // Where possible a refused row breaks one rule only: /Users/a/.. has the same depth as its
    // key, so just the .. can refuse it. Two rows depend on others: x;y.txt wants the value of
    // x:y.txt, whose key sorts earlier, and b:c/g must lie below /Users/b_c because b:c maps
    // there.
    const QList<Entry> entries{
        {"a plain entry", u"/Users/a/x:y.txt"_s, u"/Users/a/x_y.txt"_s, true},
        {"a folder and a file below it", u"/Users/b:c"_s, u"/Users/b_c"_s, true},
        {"the file below the folder", u"/Users/b:c/f"_s, u"/Users/b_c/f"_s, true},
        {"a value that climbs out", u"/Users/a/up"_s, u"/Users/a/.."_s, false},
        {"a value through ..", u"/Users/a/deep"_s, u"/Users/../../etc"_s, false},
        {"a value with a . component", u"/Users/a/dot"_s, u"/Users/a/."_s, false},
        {"a relative value", u"/Users/a/rel"_s, u"Users/a/rel"_s, false},
        {"a value of another depth", u"/Users/a/short"_s, u"/Users/short"_s, false},
        {"a value with an empty component", u"/Users/a/empty"_s, u"/Users/a//empty"_s, false},
        {"a value holding NUL", u"/Users/a/nul"_s, QString(u"/Users/a/n"_s + QChar(0) + u"l"_s), false},
        {"the settings file", u"/Users/a/s"_s, QString(u"/Users/a/"_s + settings), false},
        {"a version metadata name", u"/Users/a/m"_s, u"/Users/a/.Tolvane m.plist"_s, false},
        {"a temporary name", u"/Users/a/t"_s, u"/Users/a/.tlcopy-0123456789ab"_s, false},
        {"a value another entry holds", u"/Users/a/x;y.txt"_s, u"/Users/a/x_y.txt"_s, false},
        {"a value outside the folder its source folder maps to", u"/Users/b:c/g"_s, u"/Users/b:c/g2"_s, false},
        {"a relative key", u"Users/a/k"_s, u"/Users/a/k2"_s, false},
        {"a key with ..", u"/Users/../k"_s, u"/Users/x/k"_s, false},
        {"the root", u"/"_s, u"/x"_s, false},
        {"a value that is no string", u"/Users/a/n"_s, QVariant(5), false},
    };
    QVariantMap read;
    for (const Entry &entry : entries)
        read.insert(entry.key, entry.value);
    // A map keeps one value for each key, so equal sizes show that no row overwrote another.
    ASSERT_EQ(read.size(), entries.size());

    TLDestinationNameMapping mapping;
    mapping.setLimits(limitsOf(255, u":"_s));
    mapping.replaceRenamingMappings({{u"/old"_s, u"/o_ld"_s}});
    int taken = 0;
    for (const Entry &entry : entries)
        taken += entry.taken;
    // Three of the 19 rows are taken, so 16 must be counted as refused.
    EXPECT_EQ(mapping.replaceRenamingMappings(read), int(entries.size()) - taken);

    const QVariantMap kept = mapping.renamingMappings();
    EXPECT_FALSE(kept.contains(u"/old"_s)) << "replacing drops the earlier entries";
    for (const Entry &entry : entries) {
        SCOPED_TRACE(entry.what);
        EXPECT_EQ(kept.contains(entry.key) && kept.value(entry.key) == entry.value, entry.taken);
        // Whatever the mapping now answers is a path of plain names that no engine file uses.
        const QString mapped = mapping.mapFilename(entry.key, false);
        // The two relative keys, and whatever they map to, are outside the rule for absolute paths
        // checked below.
        if (!mapped.startsWith(u'/'))
            continue;
        // Splitting the path / without its slash gives one empty component, the only case in which
        // an empty one is accepted.
        for (const QString &component : mapped.mid(1).split(u'/'))
            EXPECT_TRUE(component.isEmpty() ? mapped == u"/"_s
                                            : TLDestinationNameMapping::isPlainName(component) &&
                                                  !TLDestinationNameMapping::isEngineName(component))
                << qPrintable(mapped);
    }
}

// The transfer thread makes entries while other threads look paths up and copy the entries.
TEST_F(TLDestinationNameMappingTest, LookUpsFromOtherThreadsSeeEachEntryWhole)
{
    // The function given here answers for the folder listing with no names, so /src need not exist
    // and numbering cannot come from the disk.
    TLDestinationNameMapping mapping([](const QString &) { return QStringList(); });
    mapping.setLimits(limitsOf(255, u":"_s));
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    // A reader may find an entry or not, depending on timing, but never half of one: a look-up
    // gives either the source path or the finished name, and each pair in a copy must match.
    auto reader = [&] {
        while (!done.load()) {
            for (int i = 0; i < 200; i += 7) {
                const QString mapped = mapping.mapFilename(u"/src/f:%1"_s.arg(i), true);
                if (mapped != u"/src/f:%1"_s.arg(i)) {
                    EXPECT_EQ(mapped, u"/src/f_%1"_s.arg(i));
                    ++seen;
                }
            }
            const QVariantMap copy = mapping.renamingMappings();
            for (auto it = copy.cbegin(); it != copy.cend(); ++it)
                EXPECT_EQ(it.value().toString(), QString(it.key()).replace(u':', u'_'));
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    mapping.passWillBegin();
    for (int i = 0; i < 200; ++i)
        mapping.mapFilename(u"/src/f:%1"_s.arg(i), false);
    mapping.passCompleted();
    done = true;
    first.join();
    second.join();
    // The names f:0 to f:199 give 200 different results, so none is numbered, and /src keeps its
    // name without an entry.
    EXPECT_EQ(mapping.renamingMappings().size(), 200);
}
