/*
 * Tests building and decoding side files against real extended attributes in a temporary folder.
 * The expected bytes are put together by small helpers here and not by the production conversions,
 * so a layout mistake there cannot hide in both sides of a comparison. The tests build from
 * prepared files, decode into targets, and then read the attributes back. Where a side file must
 * be refused, they also check that the target kept what it had.
 */
#include "engine/destinations/appledouble/TLAppleDoubleBuilder.h"
#include "engine/destinations/appledouble/TLAppleDoubleDecoder.h"
#include "engine/destinations/appledouble/TLAppleDoubleHeader.h"
#include "engine/destinations/appledouble/TLAppleDoubleUtils.h"
#include "engine/model/base/TLException.h"
#include "platform/fs/CatalogInfo.h"
#include "platform/fs/ExtendedAttributes.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XattrFolder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using platform::fs::ExtendedAttributes;

namespace {

// The 32 bytes a file's Finder-info attribute holds in these tests: type 'TEXT', creator
// 'ttxt', flags 0x0100, location (3, -2), folder 5, icon 9, reserved words 0xAAAA (which the
// side file carries as zeros), script 7, extended flags 0x81, comment 0x1234, put-away 0x01020304.
QByteArray sampleFinderInfo(bool withReserved)
{
    QByteArray b = QByteArray::fromHex("54455854" "74747874" "0100" "0003" "FFFE" "0005"
                                       "0009" "AAAAAAAAAAAA" "07" "81" "1234" "01020304");
    // Bytes 18 to 23 follow the 16-byte classic record and the 2-byte icon ID; they are the
    // reserved words that the suite writes as zeros.
    if (!withReserved)
        b.replace(18, 6, QByteArray(6, '\0'));
    return b;
}

// Shifts give big-endian bytes on any host: 38 becomes 00 00 00 26.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    b[0] = char(v >> 24);
    b[1] = char(v >> 16);
    b[2] = char(v >> 8);
    b[3] = char(v);
    return b;
}

// 4 + 4 + 16 + 2 = 26 bytes, with the count's high byte first: 60000 ends in EA 60.
QByteArray sideHeader(quint16 entries)
{
    return be32(kAppleDoubleMagic) + be32(kAppleDoubleVersion) + QByteArray(16, '\0') + QByteArray(1, char(entries >> 8))
           + QByteArray(1, char(entries));
}

// Takes offset and length as given, so that tests can announce data that is not there.
QByteArray descriptor(quint32 id, quint32 offset, quint32 length)
{
    return be32(id) + be32(offset) + be32(length);
}

// A missing attribute and an empty one both come back as an empty array, so isEmpty() in the tests
// stands for either.
QByteArray attribute(const QString &path, const char *name)
{
    // More than the 65536 bytes Linux allows for one value, so a value is not refused for want of
    // room.
    QByteArray value(70000, '\0');
    const ssize_t n = ExtendedAttributes::get(AT_FDCWD, QFile::encodeName(path).constData(), name, value.data(), size_t(value.size()));
    return n < 0 ? QByteArray() : value.left(n);
}

// A failed ASSERT_EQ returns from this helper only; the test is marked as failed but runs on.
void setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    ASSERT_EQ(ExtendedAttributes::set(AT_FDCWD, QFile::encodeName(path).constData(), name, value.constData(), size_t(value.size()), 0), 0);
}

// Runs the work and gives the reason of the exception it raises, checking the exception's name on
// the way.
QString reasonOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), QString(kAppleDoubleExceptionName));
        return e.reason();
    }
    // A text that matches no expected reason, so work that wrongly succeeds fails the caller's
    // comparison.
    return QStringLiteral("<no exception>");
}

// Gives each test its own folder on a file system that keeps user attributes, and skips the test
// where there is none.
class TLAppleDoubleTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // Has to come first, because the folder is made from tempDir().
        TempDirTest::SetUp();
        folder = std::make_unique<testsupport::XattrFolder>(tempDir());
        if (!folder->isValid())
            GTEST_SKIP() << "no file system here keeps user extended attributes";
    }
    // Creates the file, or empties an existing one. The QFile closes when the function returns, so
    // the content is written before the path is used.
    QString makeFile(const QString &name, const QByteArray &content = "data")
    {
        const QString path = folder->path() + u'/' + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    std::unique_ptr<testsupport::XattrFolder> folder;
};

TEST_F(TLAppleDoubleTest, APlainFileGetsItsFinderInfoAloneWithTheReservedWordsZeroed)
{
    const QString path = makeFile(QStringLiteral("plain"));
    setAttribute(path, platform::fs::kFinderInfoAttribute, sampleFinderInfo(true));
    const QByteArray side = TLAppleDoubleBuilder().buildForTargetFile(path);
    // One entry, so its data starts at 26 + 12 = 38, and the side file ends at 38 + 32 = 70 bytes.
    const QByteArray golden = sideHeader(1) + descriptor(9, 38, 32) + sampleFinderInfo(false);
    EXPECT_EQ(side.toHex(), golden.toHex());
    EXPECT_EQ(side.size(), 70);

    // A file without any attribute still has its (zero) Finder info entry.
    const QString bare = makeFile(QStringLiteral("bare"));
    EXPECT_EQ(TLAppleDoubleBuilder().buildForTargetFile(bare).toHex(),
              QByteArray(sideHeader(1) + descriptor(9, 38, 32) + QByteArray(32, 0)).toHex());
    // One that cannot be reached raises.
    EXPECT_EQ(reasonOf([&] { TLAppleDoubleBuilder().buildForTargetFile(folder->path() + QStringLiteral("/missing")); }),
              QStringLiteral("Unable to get unresolved FSRef for %1/missing").arg(folder->path()));
}

TEST_F(TLAppleDoubleTest, ALockedFileWithAResourceForkGetsThreeEntries)
{
    const QString path = makeFile(QStringLiteral("locked"));
    QByteArray fork(100, '\0');
    // Differing bytes show a shifted or reordered fork, which a constant fill would hide.
    for (int i = 0; i < fork.size(); ++i)
        fork[i] = char(i);
    setAttribute(path, platform::fs::kResourceForkAttribute, fork);
    // The locked flag is set through an open descriptor, which is kept so that the flag can be
    // taken off again.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Setting the flag needs a privilege on Linux, so an ordinary user's run ends here as skipped.
    if (platform::fs::setImmutableFlag(fd, true) != 0) {
        ::close(fd);
        GTEST_SKIP() << "this process may not lock files";
    }
    const QByteArray side = TLAppleDoubleBuilder().buildForTargetFile(path);
    // Unlocked before the comparisons, since a file with the immutable flag cannot be deleted and
    // would block the folder's removal.
    platform::fs::setImmutableFlag(fd, false);
    ::close(fd);
    // Three descriptors end at 26 + 36 = 62. The data follows at 62 (32 bytes), 94 (4 bytes) and
    // 98 (100 bytes), 198 bytes in all. The Finder info is zero because the file was given none,
    // and be32(1) is the locked bit.
    const QByteArray golden = sideHeader(3) + descriptor(9, 62, 32) + descriptor(10, 94, 4) + descriptor(2, 98, 100)
                              + QByteArray(32, '\0') + be32(1) + fork;
    EXPECT_EQ(side.size(), 198);
    EXPECT_EQ(side.toHex(), golden.toHex());
}

TEST_F(TLAppleDoubleTest, ASideFileRoundTripsThroughRealAttributesAndReplacesTheFork)
{
    // 3000 bytes here and 3500 below stay under the roughly 4 KiB that ext4 takes for an
    // attribute.
    QByteArray fork(3000, '\0');
    for (int i = 0; i < fork.size(); ++i)
        fork[i] = char(i * 31);
    const QString source = makeFile(QStringLiteral("source"));
    setAttribute(source, platform::fs::kFinderInfoAttribute, sampleFinderInfo(true));
    setAttribute(source, platform::fs::kResourceForkAttribute, fork);
    const QByteArray side = TLAppleDoubleBuilder().buildForTargetFile(source);

    // The target had a longer fork of its own: the decoded one replaces it whole.
    const QString target = makeFile(QStringLiteral("target"));
    // If the decoder only wrote over the start, 500 bytes of 'z' would remain after the 3000 new
    // ones and the comparison would fail.
    setAttribute(target, platform::fs::kResourceForkAttribute, QByteArray(3500, 'z'));
    const QString sidePath = makeFile(QStringLiteral("._target"), side);
    TLAppleDoubleDecoder::withHeaderFile(sidePath).decodeForTargetFile(target);
    EXPECT_EQ(attribute(target, platform::fs::kResourceForkAttribute), fork);
    // The source had 0xAAAA in its reserved words; the target has zeros there.
    EXPECT_EQ(attribute(target, platform::fs::kFinderInfoAttribute).toHex(), sampleFinderInfo(false).toHex());

    // From memory the same.
    const QString second = makeFile(QStringLiteral("second"));
    TLAppleDoubleDecoder::withHeaderData(side).decodeForTargetFile(second);
    EXPECT_EQ(attribute(second, platform::fs::kResourceForkAttribute), fork);
    // Building from the decoded file gives the same side file again, so neither direction loses
    // anything of these two entries.
    EXPECT_EQ(TLAppleDoubleBuilder().buildForTargetFile(second), side);
}

TEST_F(TLAppleDoubleTest, OtherEntriesAreSkippedOrReadWithoutBeingApplied)
{
    // Entry 3 (a real name) is skipped, entry 8 (dates) read and not applied, a Finder info
    // entry longer than 32 bytes (as other writers make it) read from its start.
    const QByteArray finder = sampleFinderInfo(false) + QByteArray(40, 'x');
    QByteArray side = sideHeader(3);
    // Data starts after three descriptors, at 26 + 36 = 62. The name takes 62 to 66, the dates 67
    // to 82, and the Finder info starts at 83 with 32 + 40 = 72 bytes.
    const quint32 dataAt = 26 + 36;
    side += descriptor(3, dataAt, 5) + descriptor(8, dataAt + 5, 16) + descriptor(9, dataAt + 21, quint32(finder.size()));
    side += QByteArray("name!") + QByteArray(16, '\x01') + finder;
    const QString target = makeFile(QStringLiteral("t"));
    TLAppleDoubleDecoder::withHeaderData(side).decodeForTargetFile(target);
    EXPECT_EQ(attribute(target, platform::fs::kFinderInfoAttribute).toHex(), sampleFinderInfo(false).toHex());
    // No fork entry was present, so the target must not have gained a fork.
    EXPECT_TRUE(attribute(target, platform::fs::kResourceForkAttribute).isEmpty());

    // The header alone changes nothing.
    const QString untouched = makeFile(QStringLiteral("u"));
    TLAppleDoubleDecoder::withHeaderData(sideHeader(0)).decodeForTargetFile(untouched);
    EXPECT_TRUE(attribute(untouched, platform::fs::kFinderInfoAttribute).isEmpty());
}

TEST_F(TLAppleDoubleTest, ABrokenSideFileIsRefusedAndLeavesTheFileAsItWas)
{
    const QByteArray goodFork("fork bytes");
    // The base for the damaged copies: two descriptors end at 26 + 24 = 50, the 10-byte fork fills
    // 50 to 59 and the Finder info 60 to 91, so the whole is 92 bytes.
    const QByteArray valid = sideHeader(2) + descriptor(2, 50, quint32(goodFork.size())) + descriptor(9, 60, 32) + goodFork
                             + sampleFinderInfo(false);
    QByteArray wrongMagic = valid;
    // The last byte of the magic number, which turns 0x00051607 into 0x00051608.
    wrongMagic[3] = 0x08;
    QByteArray wrongVersion = valid;
    // The second byte of the version number, which turns 0x00020000 into 0x00010000.
    wrongVersion[5] = 0x01;
    struct Case {
        const char *what;
        QByteArray bytes;
        const char *reason;
    };
    // Each case trips one check. 20 bytes are less than the 26-byte header, and 40 less than the
    // 50 that two descriptors need. 0xFFFFFFF0 + 38 and 0xFFFFFFFF + 2 pass the end only when
    // added in 64 bits. With the last byte cut, 60 + 32 = 92 exceeds 91, although the fork before
    // it is sound. 65553 is one more than a 65536-byte fork with its 16-byte vector.
    const Case cases[] = {
        {"empty", QByteArray(), "Stream is NULL or has no bytes available"},
        {"short header", valid.left(20), "Failed to read Apple Double Header"},
        {"wrong magic", wrongMagic, "Invalid Apple Double Header"},
        {"wrong version", wrongVersion, "Invalid Apple Double Header"},
        {"descriptors cut", valid.left(40), "Unable to read AppleDouble Entry"},
        {"more entries announced than there are", sideHeader(60000) + valid.mid(26), "Unable to read AppleDouble Entry"},
        {"fork beyond the end", sideHeader(1) + descriptor(2, 38, 0xFFFFFFF0u) + goodFork, "Unable to read AppleDouble Entry"},
        {"offset wrapping past 4 GiB", sideHeader(1) + descriptor(2, 0xFFFFFFFFu, 2) + goodFork, "Unable to read AppleDouble Entry"},
        {"finder info shorter than 32", sideHeader(1) + descriptor(9, 38, 8) + QByteArray(32, 'f'), "Unable to read AppleDouble Entry"},
        {"finder info cut", valid.left(valid.size() - 1), "Unable to read AppleDouble Entry"},
        {"fork larger than a file here holds", sideHeader(1) + descriptor(2, 38, 70000) + QByteArray(70000, 'r'),
         "Unable to write data to resource fork"},
        {"enciphered fork without a key", sideHeader(1) + descriptor(kADEncipheredResourceForkEntry, 38, 10) + goodFork,
         "Unable to decipher the resource fork"},
        {"enciphered fork larger than a fork and its vector",
         sideHeader(1) + descriptor(kADEncipheredResourceForkEntry, 38, 65553) + QByteArray(65553, 'r'),
         "Unable to write data to resource fork"},
    };
    // One target serves all cases, so a change made by any refused side file would show in the
    // checks that follow it.
    const QString target = makeFile(QStringLiteral("kept"));
    setAttribute(target, platform::fs::kResourceForkAttribute, QByteArray("old fork"));
    for (const Case &c : cases) {
        EXPECT_EQ(reasonOf([&] { TLAppleDoubleDecoder::withHeaderData(c.bytes).decodeForTargetFile(target); }),
                  QString::fromLatin1(c.reason))
            << c.what;
        EXPECT_EQ(attribute(target, platform::fs::kResourceForkAttribute), QByteArray("old fork")) << c.what;
        EXPECT_TRUE(attribute(target, platform::fs::kFinderInfoAttribute).isEmpty()) << c.what;
    }
    // These two use the valid side file, so the refusal comes from the target alone: an empty path
    // at the very start, a folder after the side file has been read.
    EXPECT_EQ(reasonOf([&] { TLAppleDoubleDecoder::withHeaderData(valid).decodeForTargetFile(QString()); }),
              QStringLiteral("NULL target path"));
    EXPECT_EQ(reasonOf([&] { TLAppleDoubleDecoder::withHeaderData(valid).decodeForTargetFile(folder->path()); }),
              QStringLiteral("Cannot create the FSRef for file %1 or this file is directory").arg(folder->path()));
    // The undamaged bytes are accepted on the same target, which shows that the refusals above
    // came from the damage.
    TLAppleDoubleDecoder::withHeaderData(valid).decodeForTargetFile(target);
    EXPECT_EQ(attribute(target, platform::fs::kResourceForkAttribute), goodFork);
}

TEST_F(TLAppleDoubleTest, AnEncipheredForkIsAppliedOnlyAsItsDecipheredText)
{
    const QByteArray stored("\x01\x02 enciphered \xfe");
    // The Finder info comes first, at 26 + 24 = 50, and the fork at 82. When the fork is refused,
    // the Finder info has already been read but must still not reach the file.
    const QByteArray side = sideHeader(2) + descriptor(9, 50, 32) + descriptor(kADEncipheredResourceForkEntry, 82, quint32(stored.size()))
                            + sampleFinderInfo(false) + stored;
    // Records the bytes each decipher call receives.
    QList<QByteArray> asked;
    const struct {
        const char *what;
        std::optional<QByteArray> answer;
        const char *reason; // null: applied
    } cases[] = {
        {"deciphered", QByteArray("plain fork"), nullptr},
        {"no key", std::nullopt, "Unable to decipher the resource fork"},
        {"deciphered larger than a file here holds", QByteArray(65537, 'p'), "Unable to write data to resource fork"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString target = makeFile(QString::fromLatin1(c.what));
        setAttribute(target, platform::fs::kResourceForkAttribute, QByteArray("old fork"));
        asked.clear();
        // Wrapped in a lambda so that the same decoding can run bare or inside reasonOf.
        const auto decode = [&] {
            TLAppleDoubleDecoder::withHeaderData(side).decodeForTargetFile(target, [&](const QByteArray &fork) {
                asked.append(fork);
                return c.answer;
            });
        };
        if (c.reason) {
            EXPECT_EQ(reasonOf(decode), QString::fromLatin1(c.reason));
            EXPECT_EQ(attribute(target, platform::fs::kResourceForkAttribute), QByteArray("old fork"));
            EXPECT_TRUE(attribute(target, platform::fs::kFinderInfoAttribute).isEmpty());
        } else {
            decode();
            EXPECT_EQ(attribute(target, platform::fs::kResourceForkAttribute), *c.answer);
            EXPECT_EQ(attribute(target, platform::fs::kFinderInfoAttribute).toHex(), sampleFinderInfo(false).toHex());
        }
        // In refused cases too, the decipher was asked once, with the stored bytes unchanged.
        EXPECT_EQ(asked, QList<QByteArray>{stored});
    }

    // A clear fork (entry 2) is applied as it is; the decipher is never asked.
    const QString clear = makeFile(QStringLiteral("clear"));
    asked.clear();
    // This decipher would answer nullopt, so asking it for a clear fork would end in a refusal as
    // well as an entry in asked.
    TLAppleDoubleDecoder::withHeaderData(sideHeader(1) + descriptor(2, 38, quint32(stored.size())) + stored)
        .decodeForTargetFile(clear, [&](const QByteArray &fork) {
            asked.append(fork);
            return std::optional<QByteArray>();
        });
    EXPECT_EQ(attribute(clear, platform::fs::kResourceForkAttribute), stored);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(TLAppleDoubleUtils::stringForEntryID(kADEncipheredResourceForkEntry), QStringLiteral("Enciphered resource fork entry"));
}

TEST_F(TLAppleDoubleTest, ALinkCarriesNoForkAndHeaderDescriptionNamesTheEntries)
{
    const QString target = makeFile(QStringLiteral("pointed"));
    // A symbolic link to an ordinary file; the builder has to describe the link without following
    // it.
    const QString link = folder->path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(target, link));
    // Entries are inspected before being turned into bytes; the offsets are already computed,
    // which is why the description shows 38.
    const TLAppleDoubleHeader header = TLAppleDoubleBuilder::appleDoubleHeaderForFile(link);
    ASSERT_EQ(header.entries.size(), 1);
    EXPECT_EQ(header.entries[0].descriptor.entryID, kADFinderInfoEntry);
    EXPECT_EQ(header.description(), QStringLiteral("magicNumber = 0x00051607\nversionNumber = 0x00020000\nnumberOfEntries = 1\n"
                                                   "entryID = 9 (Finder info entry)\noffset = 38\nlength = 32\n"));
    // 77 is not in the list of names, so it gets the default text.
    EXPECT_EQ(TLAppleDoubleUtils::stringForEntryID(77), QStringLiteral("Uknown entry"));
}

} // namespace
