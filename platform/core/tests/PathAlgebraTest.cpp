/*
 * Pins the path functions with tables of input and expected text, mostly pure string work that
 * touches no file. Two checkTable overloads drive the one- and two-argument functions, and the
 * small helpers convert literals to QString and results to std::string. Together the tables fix
 * shared conventions: repeated slashes collapse, a trailing slash rarely counts, and a null result
 * means refusal. The tilde tests need the temporary root of their fixture, since they depend on
 * the home folder and the user database.
 */
#include "platform/core/PathAlgebra.h"

#include "platform/core/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QFile>

#include <gtest/gtest.h>

#include <pwd.h>
#include <string>
#include <vector>

using namespace platform::path;

namespace {

// Results are compared as std::string so failures print readable text.
std::string str(const QString &s)
{
    return s.toStdString();
}

std::vector<std::string> strs(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

QString q(const char16_t *s)
{
    return QString::fromUtf16(s);
}

struct Case {
    const char16_t *input;
    const char16_t *expected;
};

struct PairCase {
    const char16_t *path;
    const char16_t *argument;
    const char16_t *expected;
};

// The number of parameters of the function passed in selects between the two overloads, so a table
// must have rows of the matching type.
void checkTable(QString (*function)(const QString &), const std::vector<Case> &table)
{
    for (const Case &c : table)
        EXPECT_EQ(str(function(q(c.input))), str(q(c.expected))) << "input \"" << str(q(c.input)) << '"';
}

// Null is checked separately because a null and an empty QString both become the same empty
// std::string, and null is how a refused extension is reported.
void checkTable(QString (*function)(const QString &, const QString &), const std::vector<PairCase> &table)
{
    for (const PairCase &c : table) {
        const QString result = function(q(c.path), q(c.argument));
        EXPECT_FALSE(result.isNull()) << "path \"" << str(q(c.path)) << "\" argument \"" << str(q(c.argument)) << '"';
        EXPECT_EQ(str(result), str(q(c.expected)))
            << "path \"" << str(q(c.path)) << "\" argument \"" << str(q(c.argument)) << '"';
    }
}

} // namespace

TEST(PathAlgebra, PathComponents)
{
    // A leading slash becomes its own "/" component and a trailing one adds another at the end,
    // while runs in between vanish: "//tmp///scratch//" gives "/", "tmp", "scratch", "/". A path
    // of slashes alone gives a single "/".
    const std::vector<std::pair<const char16_t *, std::vector<std::string>>> table{
        {u"", {}},
        {u"/", {"/"}},
        {u"//", {"/"}},
        {u"scratch", {"scratch"}},
        {u"tmp/scratch", {"tmp", "scratch"}},
        {u"/tmp/scratch", {"/", "tmp", "scratch"}},
        {u"/tmp/", {"/", "tmp", "/"}},
        {u"tmp/", {"tmp", "/"}},
        {u"//tmp///scratch//", {"/", "tmp", "scratch", "/"}},
        {u"/..", {"/", ".."}},
        {u"./a", {".", "a"}},
        {u"~/x", {"~", "x"}},
    };
    for (const auto &[input, expected] : table)
        EXPECT_EQ(strs(pathComponents(q(input))), expected) << "input \"" << str(q(input)) << '"';
}

TEST(PathAlgebra, LastPathComponent)
{
    // The trailing slash is ignored here, so "/tmp/" gives "tmp", although the last entry of
    // pathComponents for the same path is "/". Only a path made of slashes answers "/".
    checkTable(lastPathComponent, {
        {u"/tmp/scratch.tiff", u"scratch.tiff"},
        {u"/tmp/scratch", u"scratch"},
        {u"/tmp/", u"tmp"},
        {u"tmp/", u"tmp"},
        {u"scratch///", u"scratch"},
        {u"a//b", u"b"},
        {u"/", u"/"},
        {u"///", u"/"},
        {u"", u""},
        {u"..", u".."},
        {u"/..", u".."},
    });
}

TEST(PathAlgebra, StringByDeletingLastPathComponent)
{
    // The last name is removed as text, without resolving anything: "../a" leaves ".." and "/.."
    // leaves "/". A single relative name leaves an empty string, not ".", while the root stays the
    // root.
    checkTable(stringByDeletingLastPathComponent, {
        {u"/tmp/scratch.tiff", u"/tmp"},
        {u"/tmp/lock/", u"/tmp"},
        {u"/tmp/", u"/"},
        {u"/tmp", u"/"},
        {u"/", u"/"},
        {u"//", u"/"},
        {u"scratch.tiff", u""},
        {u"tmp/", u""},
        {u"", u""},
        {u"a/b", u"a"},
        {u"//tmp//lock//file", u"/tmp/lock"},
        {u"../a", u".."},
        {u"/..", u"/"},
    });
}

TEST(PathAlgebra, StringByAppendingPathComponent)
{
    // The argument is treated as relative even with a leading slash, so "/tmp" and "/b/" give
    // "/tmp/b". An empty argument still normalizes the path, turning "/tmp/" into "/tmp", and ".."
    // is appended without being resolved.
    checkTable(stringByAppendingPathComponent, {
        {u"/tmp", u"scratch.tiff", u"/tmp/scratch.tiff"},
        {u"/tmp/", u"scratch.tiff", u"/tmp/scratch.tiff"},
        {u"/", u"scratch.tiff", u"/scratch.tiff"},
        {u"", u"scratch.tiff", u"scratch.tiff"},
        {u"a", u"b", u"a/b"},
        {u"/tmp", u"", u"/tmp"},
        {u"/tmp/", u"", u"/tmp"},
        {u"/", u"", u"/"},
        {u"", u"", u""},
        {u"//tmp//a", u"b", u"/tmp/a/b"},
        {u"/tmp", u"/b/", u"/tmp/b"},
        {u"/tmp", u"b//c", u"/tmp/b/c"},
        {u"/tmp", u"..", u"/tmp/.."},
    });
}

TEST(PathAlgebra, PathExtension)
{
    // A dot that starts the name does not begin an extension: ".bashrc" has none, but
    // ".scratch.tiff" has "tiff". Only the last component counts, so the dot in "a.b/c" is
    // ignored.
    checkTable(pathExtension, {
        {u"/tmp/scratch.tiff", u"tiff"},
        {u".scratch.tiff", u"tiff"},
        {u"/tmp/scratch..tiff", u"tiff"},
        {u"archive.tar.gz", u"gz"},
        {u"scratch.bundle/", u"bundle"},
        {u"/tmp/scratch", u""},
        {u"/tmp/", u""},
        {u".bashrc", u""},
        {u"/home/.bashrc", u""},
        {u"a.b/c", u""},
        {u"foo.", u""},
        {u"/", u""},
        {u"", u""},
        {u".", u""},
        {u"..", u""},
        {u"/a/..", u""},
    });
}

TEST(PathAlgebra, StringByDeletingPathExtension)
{
    // One dot goes with the extension, so "scratch..tiff" keeps the other as "scratch.". For
    // "foo." the dot is removed although pathExtension answers an empty string, so an empty
    // extension does not mean the path comes back unchanged.
    checkTable(stringByDeletingPathExtension, {
        {u"/tmp/scratch.tiff", u"/tmp/scratch"},
        {u"/tmp/", u"/tmp"},
        {u"scratch.bundle/", u"scratch"},
        {u"scratch..tiff", u"scratch."},
        {u"foo.", u"foo"},
        {u".tiff", u".tiff"},
        {u"/tmp/.hidden.txt", u"/tmp/.hidden"},
        {u"a.b/c", u"a.b/c"},
        {u"//a.b//c.d//", u"/a.b/c"},
        {u"..", u".."},
        {u"/", u"/"},
        {u"", u""},
    });
}

TEST(PathAlgebra, StringByAppendingPathExtension)
{
    // Slashes at the end go before the dot is added, so "/tmp/" becomes "/tmp.tiff" and not
    // "/tmp/.tiff". An empty extension still adds the dot.
    checkTable(stringByAppendingPathExtension, {
        {u"/tmp/scratch.old", u"tiff", u"/tmp/scratch.old.tiff"},
        {u"/tmp/scratch.", u"tiff", u"/tmp/scratch..tiff"},
        {u"/tmp/", u"tiff", u"/tmp.tiff"},
        {u"scratch", u"tiff", u"scratch.tiff"},
        {u"~", u"tiff", u"~.tiff"},
        {u"//tmp//a", u"b", u"/tmp/a.b"},
        {u"a", u"", u"a."},
    });
}

TEST(PathAlgebra, StringByAppendingPathExtensionRefusesWithoutAName)
{
    // The first three paths have no name to extend. The others have a slash in the extension,
    // which would add path components instead of extending the name.
    const std::vector<std::pair<const char16_t *, const char16_t *>> refused{
        {u"", u"tiff"}, {u"/", u"tiff"}, {u"//", u"tiff"}, {u"a", u"b/c"}, {u"a", u"/b"}, {u"a", u"../../etc"},
    };
    for (const auto &[path, extension] : refused)
        EXPECT_TRUE(stringByAppendingPathExtension(q(path), q(extension)).isNull())
            << "path \"" << str(q(path)) << "\" extension \"" << str(q(extension)) << '"';
}

TEST(PathAlgebra, StringByStandardizingPath)
{
    // In an absolute path ".." removes the component before it and stops at the root:
    // "/a/b/../../.." drops b, then a, and the last ".." changes nothing. Names such as "..." and
    // "..b" are ordinary. A lone "." stays, as dropping it would leave an empty path.
    checkTable(stringByStandardizingPath, {
        {u"/usr/bin/./grep", u"/usr/bin/grep"},
        {u"/usr/include/objc/..", u"/usr/include"},
        // No "/private" removal on Linux: the prefix means nothing special here.
        {u"/private/usr/include", u"/private/usr/include"},
        {u"/tmp/", u"/tmp"},
        {u"//tmp//a//", u"/tmp/a"},
        {u"/", u"/"},
        {u"/..", u"/"},
        {u"/../a", u"/a"},
        {u"/a/b/../../..", u"/"},
        {u"/a/./b/.", u"/a/b"},
        {u"/a/.../b", u"/a/.../b"},
        {u"/a/..b/c", u"/a/..b/c"},
        // Relative paths keep their "..": there is nothing to resolve them against.
        {u"a/../b", u"a/../b"},
        {u"../a", u"../a"},
        {u"./a", u"a"},
        {u"a/./b/", u"a/b"},
        {u".", u"."},
        {u"./", u"."},
        {u"", u""},
    });
}

TEST(PathAlgebra, PathWithComponents)
{
    // Components are joined as given, without collapsing: an empty one in the middle doubles the
    // slash, as in "a//b", and one at the end leaves a trailing slash. Only a "/" component is
    // kept from adding a second slash.
    const std::vector<std::pair<QStringList, const char16_t *>> table{
        {{}, u""},
        {{QStringLiteral("/")}, u"/"},
        {{QStringLiteral("/"), QStringLiteral("tmp"), QStringLiteral("scratch")}, u"/tmp/scratch"},
        {{QStringLiteral("tmp"), QStringLiteral("scratch")}, u"tmp/scratch"},
        {{QStringLiteral("/"), QStringLiteral("tmp"), QString()}, u"/tmp/"},
        {{QStringLiteral("/"), QStringLiteral("tmp"), QStringLiteral("/")}, u"/tmp/"},
        {{QStringLiteral("/"), QStringLiteral("/")}, u"/"},
        {{QStringLiteral("a"), QString(), QStringLiteral("b")}, u"a//b"},
        {{QString(), QStringLiteral("a")}, u"/a"},
    };
    for (const auto &[components, expected] : table)
        EXPECT_EQ(str(pathWithComponents(components)), str(q(expected)))
            << "components " << str(components.join(QLatin1String(", ")));
}

TEST(PathAlgebra, PathWithComponentsInvertsPathComponents)
{
    // The round trip holds for paths without repeated slashes; "//" would come back as "/".
    for (const char16_t *path : {u"", u"/", u"a", u"tmp/", u"/tmp/scratch", u"/a/b/", u"../a/./b"})
        EXPECT_EQ(str(pathWithComponents(pathComponents(q(path)))), str(q(path)));
}

TEST(PathAlgebra, IsAbsolutePath)
{
    // A leading tilde counts as absolute without being expanded, so no user lookup is needed.
    // Further inside, as in "a/~", it is an ordinary character.
    for (const char16_t *path : {u"/", u"/tmp", u"~", u"~/x", u"~someone/x"})
        EXPECT_TRUE(isAbsolutePath(q(path))) << str(q(path));
    for (const char16_t *path : {u"", u"tmp", u"./a", u"../a", u"a/~"})
        EXPECT_FALSE(isAbsolutePath(q(path))) << str(q(path));
}

// The tilde tests run under a root prefix, so "~" must land in the test's own home.
class PathAlgebraTilde : public testsupport::TempDirTest {};

TEST_F(PathAlgebraTilde, ExpandsTheCurrentUsersHomeFromThePathsTable)
{
    const QString home = platform::Paths::root(platform::Paths::Root::Home);
    // Makes sure the root prefix is in force; otherwise the comparisons below could pass against
    // the real home folder.
    ASSERT_TRUE(home.startsWith(tempDir()));
    EXPECT_EQ(str(stringByExpandingTildeInPath(QStringLiteral("~"))), str(home));
    EXPECT_EQ(str(stringByExpandingTildeInPath(QStringLiteral("~/"))), str(home));
    EXPECT_EQ(str(stringByExpandingTildeInPath(QStringLiteral("~/x"))), str(home + u"/x"));
    EXPECT_EQ(str(stringByExpandingTildeInPath(QStringLiteral("~//x/y/"))), str(home + u"/x/y"));
    // The tilde has to be expanded before ".." is resolved. Left relative, the path would keep its
    // "a/..", whereas under the home folder it shrinks to "/b".
    EXPECT_EQ(str(stringByStandardizingPath(QStringLiteral("~/./a/../b/"))), str(home + u"/b"));
}

TEST_F(PathAlgebraTilde, ExpandsANamedUserFromTheUserDatabase)
{
    const passwd *pw = ::getpwnam("root");
    if (!pw)
        GTEST_SKIP() << "no root entry in the user database";
    // Copied out before the calls below, since another user lookup may overwrite the static record
    // that getpwnam returned. The expected home is the database entry itself, not a folder under
    // the temporary root.
    const QString rootHome = QFile::decodeName(pw->pw_dir);
    EXPECT_EQ(str(stringByExpandingTildeInPath(QStringLiteral("~root"))), str(rootHome));
    EXPECT_EQ(str(stringByExpandingTildeInPath(QStringLiteral("~root/x"))), str(rootHome + u"/x"));
}

TEST_F(PathAlgebraTilde, LeavesWhatItCannotExpand)
{
    // A failed or unneeded expansion still normalizes slashes, so "~kestrove-no-such-user//x/"
    // loses the doubled and the trailing one while its tilde name stays.
    checkTable(stringByExpandingTildeInPath, {
        {u"~kestrove-no-such-user", u"~kestrove-no-such-user"},
        {u"~kestrove-no-such-user/x", u"~kestrove-no-such-user/x"},
        {u"~kestrove-no-such-user//x/", u"~kestrove-no-such-user/x"},
        {u"/a/~", u"/a/~"},
        {u"a~/b", u"a~/b"},
        {u"/tmp//a/", u"/tmp/a"},
        {u"", u""},
    });
    // An unknown user's path stays relative, so its ".." is kept.
    EXPECT_EQ(str(stringByStandardizingPath(QStringLiteral("~kestrove-no-such-user/../x"))),
              "~kestrove-no-such-user/../x");
}
