/*
 * Previews files of many sorts from a temporary folder and checks what the panel makes of each:
 * text, image, folder or a mere summary. PNG bytes are put together by hand so that a header can
 * declare a size its data does not hold. Each test writes its files, passes them one at a time to
 * the fixture's preview(), which also checks for child processes and elapsed time, and then reads
 * the panel's kind, text, image or summary. Within a test one panel serves successive files, so a
 * result left over from the file before would be noticed.
 */
#include "app/restore-browser/widgets/HVPreviewPanel.h"

#include "testsupport/ImageExpectations.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>

using hvapp::HVPreviewPanel;

namespace {

// Bit-by-bit CRC-32 with the reflected polynomial that PNG uses, started from all ones and
// inverted at the end.
std::uint32_t previewTestCrc(const QByteArray &bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        // Taken as an unsigned byte: where char is signed, a value such as 0x89 would be
        // sign-extended and disturb the upper 24 bits as well.
        crc ^= std::uint8_t(c);
        // 0u - (crc & 1u) is all ones for a set low bit and zero otherwise, so the polynomial is
        // mixed in only when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Lays out one chunk as length, type, payload and checksum. The length counts the payload alone,
// while the checksum covers the type as well.
QByteArray pngChunk(const char *type, const QByteArray &payload)
{
    QByteArray body = QByteArray(type) + payload;
    QByteArray chunk;
    const auto put32 = [&chunk](std::uint32_t v) {
        // Most significant byte first: 30000 is 0x7530 and goes out as 00 00 75 30.
        for (int shift = 24; shift >= 0; shift -= 8)
            chunk.append(char((v >> shift) & 0xFF));
    };
    put32(std::uint32_t(payload.size()));
    chunk += body;
    put32(previewTestCrc(body));
    return chunk;
}

// A PNG whose header declares width × height pixels of 8-bit RGBA, with a token of data.
QByteArray declaredPng(std::uint32_t width, std::uint32_t height)
{
    QByteArray header;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(char((v >> shift) & 0xFF));
    // Five single bytes complete the 13 of the header: bit depth 8, colour type 6 for RGBA, then
    // compression, filter and interlace methods 0.
    header.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    // The image data needs its length spelled out because it holds zero bytes, at which a C string
    // would end. Decoded, 30000 × 30000 pixels of 4 bytes would take 3.6 GB, yet the file stays
    // under a hundred bytes.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", QByteArray("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9)) + pngChunk("IEND", QByteArray());
}

// Whether the process has any child, running or ended.
bool hasNoChildProcess()
{
    // Cleared so that an ECHILD left by an earlier call cannot count. With WNOHANG a running child
    // yields 0 and an ended one its process id; both make the result false.
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class HVPreviewPanelTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        // A child that exists before the test would make the check in preview() fail without the
        // panel having started anything.
        ASSERT_TRUE(hasNoChildProcess());
    }
    // Previews one path on a fresh panel; no preview starts a child or takes long.
    void preview(HVPreviewPanel &panel, const QString &relative)
    {
        QElapsedTimer timer;
        timer.start();
        panel.setURLs(QStringList{tempPath(relative)}, 0);
        panel.makeKeyAndOrderFrontWithEffect(2);
        QTest::qWait(20);
        EXPECT_TRUE(hasNoChildProcess()) << relative.toStdString();
        // Judged only after the calls have returned, with the 20 ms of event loop included; the
        // limit is generous so that a slow machine passes.
        EXPECT_LT(timer.elapsed(), 20000) << relative.toStdString() << " blocked";
        EXPECT_TRUE(panel.isVisible());
        EXPECT_EQ(panel.titleText(), QFileInfo(relative).fileName());
    }
};

} // namespace

TEST_F(HVPreviewPanelTest, TextHtmlAndDesktopFilesShowAsPlainTextAndNothingRuns)
{
    writeFile(QStringLiteral("notes.txt"), "Meeting at ten.\nBring the drive.\n");
    writeFile(QStringLiteral("page.html"),
              "<html><body><script>document.write('ran')</script><b>bold</b><img src=x onerror=alert(1)></body></html>");
    // The command would create "ran" in the temporary folder, so the presence of that file shows
    // whether the entry was launched.
    writeFile(QStringLiteral("launcher.desktop"),
              "[Desktop Entry]\nType=Application\nName=Launcher\nExec=sh -c 'touch " + tempPath(QStringLiteral("ran")).toUtf8() + "'\n");
    HVPreviewPanel panel;
    panel.setStartFrame(QRect(40, 50, 400, 300));
    preview(panel, QStringLiteral("notes.txt"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Text);
    EXPECT_EQ(panel.shownText(), QStringLiteral("Meeting at ten.\nBring the drive.\n"));
    EXPECT_EQ(panel.geometry().topLeft(), QPoint(40, 50)) << "the zoom rectangle is the start frame";

    preview(panel, QStringLiteral("page.html"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Text);
    EXPECT_TRUE(panel.shownText().startsWith(QStringLiteral("<html><body><script>"))) << "the markup itself, not its rendering";

    preview(panel, QStringLiteral("launcher.desktop"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Text);
    EXPECT_TRUE(panel.shownText().contains(QStringLiteral("Exec=sh -c")));
    // Gives a command launched in the background time to create the file before its absence is
    // taken as proof.
    QTest::qWait(100);
    EXPECT_FALSE(QFile::exists(tempPath(QStringLiteral("ran"))));

    // One line longer than the read limit: its first MiB only, and the window is not held up
    // laying out a line of a million characters.
    writeFile(QStringLiteral("long.txt"), QByteArray(3 * 1024 * 1024, 'x'));
    preview(panel, QStringLiteral("long.txt"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Text);
    // One 'x' is one byte and one character, so the length of the text can be compared with a
    // limit in bytes.
    EXPECT_EQ(panel.shownText().size(), HVPreviewPanel::kMaximumReadBytes);
}

TEST_F(HVPreviewPanelTest, APngIsShownScaledAndOneDeclaringHugeDimensionsIsRefused)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    ASSERT_TRUE(picture.save(tempPath(QStringLiteral("picture.png"))));
    HVPreviewPanel panel;
    preview(panel, QStringLiteral("picture.png"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Image);
    EXPECT_EQ(panel.shownImage().size(), QSize(64, 48));
    EXPECT_TRUE(testsupport::pixelNear(panel.shownImage(), {10, 10}, QColor(200, 40, 40)));

    writeFile(QStringLiteral("huge.png"), declaredPng(30000, 30000));
    preview(panel, QStringLiteral("huge.png"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Summary);
    EXPECT_TRUE(panel.shownImage().isNull());
    // The declared size is still reported, so the header is read although no picture is kept.
    EXPECT_TRUE(panel.summaryText().contains(QStringLiteral("30000 × 30000"))) << panel.summaryText().toStdString();
    // Qt takes a limit of 0 as no limit at all, which would also satisfy the upper bound below.
    EXPECT_GT(QImageReader::allocationLimit(), 0);
    EXPECT_LE(QImageReader::allocationLimit(), HVPreviewPanel::kImageAllocationLimitMiB);

    // An image name on text is text; a text name on an image is an image: the content decides.
    writeFile(QStringLiteral("fake.png"), "not an image at all");
    preview(panel, QStringLiteral("fake.png"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Text);
    ASSERT_TRUE(QFile::copy(tempPath(QStringLiteral("picture.png")), tempPath(QStringLiteral("picture.txt"))));
    preview(panel, QStringLiteral("picture.txt"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Image);
}

TEST_F(HVPreviewPanelTest, AFifoALinkBinaryDataAndAFolderAreDescribedWithoutBeingRead)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(tempPath(QStringLiteral("pipe"))).constData(), 0600), 0);
    writeFile(QStringLiteral("secret.txt"), "the target's contents");
    ASSERT_TRUE(QFile::link(tempPath(QStringLiteral("secret.txt")), tempPath(QStringLiteral("link.txt"))));
    // The explicit length keeps the leading zero byte: 5 raw bytes and the 7 of " binary" make the
    // 12 that the summary must report.
    writeFile(QStringLiteral("data.bin"), QByteArray("\x00\x01\x02\xff\xfe binary", 12));
    writeFile(QStringLiteral("folder/one"), "1");
    writeFile(QStringLiteral("folder/two"), "2");
    // An empty subfolder counts like a file: one, two and three give the 3 items expected below.
    ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("folder/three"))));

    HVPreviewPanel panel;
    // No writer ever opens the FIFO: a read would wait for ever.
    preview(panel, QStringLiteral("pipe"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Summary);
    EXPECT_TRUE(panel.summaryText().contains(QStringLiteral("Kind: Named pipe"))) << panel.summaryText().toStdString();

    preview(panel, QStringLiteral("link.txt"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Summary);
    EXPECT_TRUE(panel.summaryText().contains(QStringLiteral("Kind: Symbolic link")));
    // The summary describes the link itself; the target's text must not come through it.
    EXPECT_FALSE(panel.summaryText().contains(QStringLiteral("the target's contents")));
    EXPECT_TRUE(panel.summaryText().contains(QStringLiteral("Modified: ")));

    preview(panel, QStringLiteral("data.bin"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Summary);
    EXPECT_TRUE(panel.summaryText().contains(QStringLiteral("Size: 12 bytes")));

    preview(panel, QStringLiteral("folder"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Folder);
    EXPECT_EQ(panel.summaryText(), QStringLiteral("folder\n3 items"));

    // A name that was never created still gets a visible panel with its title, as preview()
    // checks, and a summary saying so.
    preview(panel, QStringLiteral("gone.txt"));
    EXPECT_EQ(panel.kind(), HVPreviewPanel::Kind::Summary);
    EXPECT_TRUE(panel.summaryText().contains(QStringLiteral("Cannot be read")));
}
