/*
 * Tests the qualifier language from text to answer. One table parses expressions and evaluates
 * each on the same sample file item; a second checks that malformed text is refused during
 * parsing, with a reason that names the fault; a last test walks path nodes by hand. Both tables
 * add the expression to the failure message and go on after a mismatch, so one run shows the
 * failing rows together.
 */
#include "engine/model/presets/GRQualifier.h"

#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLBackupFilterItem.h"
#include "engine/model/presets/TLQuickPickNode.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// /Users/ann/Documents/Report Final.PDF, 2048 bytes, type 'PDF ', creator 'prvw', uid 501.
TLBackupFilterItem qualifierItem()
{
    // Nothing here says that the item is a file, so the isFile rows rest on the default of
    // TLBackupFilterItem. The permissions are octal: 0644 is the 420 that the table compares with.
    TLBackupFilterItem item;
    item.setParent(u"/Users/ann/Documents"_s);
    item.setName(u"Report Final.PDF"_s);
    item.setFileSize(2048);
    item.setFileType(0x50444620);    // 'PDF '
    item.setCreatorCode(0x70727677); // 'prvw'
    item.setUid(501);
    item.setGid(20);
    item.setPOSIXpermissions(0644);
    item.setMacAttributes(0x40);
    return item;
}

} // namespace

TEST(GRQualifierTest, ExpressionsEvaluateOnTheItemAndItsPathNodes)
{
    struct Case {
        const char *format;
        bool holds;
    };
    // Some rows hold for a less obvious reason. 0x800 is 2048, so both bounds of that range meet
    // at the item's size. The row with -1 guards signed comparison: taken as unsigned, -1 would be
    // a huge number and 2048 would lie below it. The item's node reaches "/" after four parent
    // steps and the fifth stays there, which is why five steps still give the name "/".
    const Case cases[] = {
        // Text, exact and ordered.
        {"name == 'Report Final.PDF'", true},
        {"name = \"report final.pdf\"", false},
        {"name != 'x'", true},
        {"name <> 'Report Final.PDF'", false},
        {"name < 'S'", true},
        {"'S' < name", false},
        {"parent == '/Users/ann/Documents'", true},
        {"fullPath == '/Users/ann/Documents/Report Final.PDF'", true},
        // Wildcards: case-sensitive "like", case-insensitive "like[c]".
        {"name like '*.pdf'", false},
        {"name LIKE[c] '*.pdf'", true},
        {"name like 'Report?Final.*'", true},
        {"name like 'Report'", false},
        {"name like '*'", true},
        {"name like '**Final**'", true},
        {"fullPath like '/Users/*/Documents/*'", true},
        // Numbers, hexadecimal and real.
        {"fileSize == 2048", true},
        {"fileSize > 2047.5", true},
        {"fileSize >= 0x800 AND fileSize <= 2048", true},
        {"fileSize < -1", false},
        {"uid = 501 && gid = 20", true},
        {"POSIXpermissions == 420", true},
        {"macAttributes == 64", true},
        {"isFile == YES", true},
        {"isFile = false", false},
        // Four-character codes.
        {"fileType == #'PDF '", true},
        {"typeCode == #'PDF '", true},
        {"creatorCode == #\"prvw\"", true},
        {"fileType == #'TEXT'", false},
        // The path nodes, walked upwards.
        {"node.name == 'Report Final.PDF'", true},
        {"node.parent.name == 'Documents'", true},
        {"node.parent.parent.name == 'ann'", true},
        {"node.parent.parent.parent.parent.parent.name == '/'", true},
        {"node.parent == '/Users/ann/Documents'", true},
        {"node.parent.path like '/Users/*'", true},
        // Boolean structure and precedence: NOT binds tighter than AND, AND tighter than OR.
        {"NOT name like '*.doc'", true},
        {"!(fileSize == 2048)", false},
        {"fileSize == 1 OR fileSize == 2048 AND uid == 501", true},
        {"(fileSize == 1 OR fileSize == 2048) AND uid == 0", false},
        {"fileSize == 1 or fileSize == 2 or node.parent.name like[c] 'DOC*'", true},
        {"not not TRUEPREDICATE", true},
        {"FALSEPREDICATE || name == 'x'", false},
        {"  name=='Report Final.PDF'  ", true},
        {"name == 'it\\'s'", false},
    };
    const TLBackupFilterItem item = qualifierItem();
    for (const Case &c : cases) {
        // An expression that fails to parse throws here and ends the test, unlike a wrong answer,
        // which is recorded before the loop goes on.
        const auto qualifier = GRQualifier::qualifierWithQualifierFormat(QString::fromUtf8(c.format));
        EXPECT_EQ(qualifier->evaluateWithObject(item), c.holds) << c.format;
    }
}

TEST(GRQualifierTest, MalformedFormatsAreRefusedWhenParsedWithWhatAndWhere)
{
    struct Case {
        const char *format;
        const char *reasonHolds;
    };
    // Each fragment is searched for inside the full reason, so a row pins down just the part that
    // matters. Positions count from 1, as the empty text shows. The code with the euro sign has
    // four characters, so its length is right and it is refused because U+20AC lies above U+00FF.
    const Case cases[] = {
        {"", "a condition is missing at character 1"},
        {"name ==", "a value is missing"},
        {"name 'x'", "a comparison operator is missing"},
        {"name == 'x", "the quoted text is not closed"},
        {"(name == 'x'", "\")\" is missing"},
        {"name == 'x')", "unexpected \")\""},
        {"name == 'x' AND", "a condition is missing"},
        {"colour == 'red'", "unknown key \"colour\" at character 1"},
        {"node.size == 1", "unknown key \"size\""},
        {"name.parent == 'x'", "\"name\" has no keys"},
        {"node. == 'x'", "a key is missing"},
        {"Name == 'x'", "unknown key \"Name\""},
        {"fileSize == 'big'", "text is compared with a number"},
        {"name == 3", "text is compared with a number"},
        {"fileSize like '1*'", "\"like\" needs text on both sides"},
        {"name like[d] 'x'", "option [c]"},
        {"fileType == #'PDF'", "exactly four characters"},
        {"fileType == #PDF", "quoted four-character code"},
        {"fileType == #'\u20acABC'", "up to U+00FF"},
        {"fileSize == 12abc", "\"12abc\" is not a number"},
        {"name == @x", "cannot start a value"},
    };
    for (const Case &c : cases) {
        try {
            GRQualifier::qualifierWithQualifierFormat(QString::fromUtf8(c.format));
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "accepted: " << c.format;
        } catch (const TLException &e) {
            EXPECT_EQ(e.name(), kTLInvalidParameterException) << c.format;
            EXPECT_TRUE(e.reason().startsWith(u"Malformed qualifier \""_s)) << e.reason().toStdString();
            EXPECT_TRUE(e.reason().contains(QString::fromUtf8(c.reasonHolds))) << c.format << " -> " << e.reason().toStdString();
        }
    }
}

TEST(GRQualifierTest, PathNodesWalkUpToTheRoot)
{
    const TLQuickPickNode node = TLQuickPickNode::quickPickNodeWithPath(u"/a/b.app/c"_s);
    EXPECT_EQ(node.name(), u"c"_s);
    EXPECT_EQ(node.parent().path(), u"/a/b.app"_s);
    EXPECT_EQ(node.parent().name(), u"b.app"_s);
    // /a/b.app/c goes to /a/b.app, then /a, then /. The next check takes a fourth step and must
    // stay at /.
    EXPECT_EQ(node.parent().parent().parent().path(), u"/"_s);
    EXPECT_EQ(node.parent().parent().parent().parent().path(), u"/"_s);
}
