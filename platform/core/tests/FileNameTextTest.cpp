#include "platform/core/FileNameText.h"

#include <QFile>

#include <gtest/gtest.h>

using platform::path::nameFromBytes;

namespace {

constexpr char16_t kMark = 0xFEFF;

// Each name's bytes decode to the name and the name encodes to the same bytes again, whether
// the U+FEFF is at the start (where QString::fromUtf8 would drop it), elsewhere, the whole
// name, or doubled.
TEST(FileNameTextTest, NamesKeepTheirMarkBothWays)
{
    struct Case {
        const char *bytes;
        QString text;
    };
    const QString abc = QStringLiteral("abc");
    const Case cases[] = {
        {"abc", abc},
        {"\xEF\xBB\xBF" "abc", QChar(kMark) + abc},
        {"a\xEF\xBB\xBF" "bc", QStringLiteral("a") + QChar(kMark) + QStringLiteral("bc")},
        {"abc\xEF\xBB\xBF", abc + QChar(kMark)},
        {"\xEF\xBB\xBF", QString(QChar(kMark))},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "abc", QString(QChar(kMark)) + QChar(kMark) + abc},
        {"/tmp/\xEF\xBB\xBF" "abc", QStringLiteral("/tmp/") + QChar(kMark) + abc},
        {"\xEF\xBB\xBF/tmp", QChar(kMark) + QStringLiteral("/tmp")},
        {"caf\xC3\xA9", QStringLiteral("caf") + QChar(0xE9)},
        {"", QString()},
    };
    for (const Case &c : cases) {
        const QByteArray bytes(c.bytes);
        SCOPED_TRACE(bytes.toHex().toStdString());
        EXPECT_EQ(nameFromBytes(QByteArrayView(bytes)), c.text);
        EXPECT_EQ(nameFromBytes(c.bytes), c.text);
        EXPECT_EQ(c.text.toUtf8(), bytes);
        EXPECT_EQ(QFile::encodeName(c.text), bytes);
    }
    EXPECT_NE(nameFromBytes("\xEF\xBB\xBF" "abc"), nameFromBytes("abc"));
}

// Bytes that are not UTF-8 decode as QString::fromUtf8 decodes them, mark or not, and a
// truncated mark is no mark.
TEST(FileNameTextTest, OtherBytesDecodeAsFromUtf8)
{
    for (const char *raw : {"\xFF" "abc", "\xEF\xBB", "\xEF\xBB" "abc", "\xEF\xBB\xBF\xFF", static_cast<const char *>(nullptr)}) {
        const QByteArray bytes(raw);
        SCOPED_TRACE(bytes.toHex().toStdString());
        if (bytes.startsWith("\xEF\xBB\xBF"))
            EXPECT_EQ(nameFromBytes(raw), QChar(kMark) + QString::fromUtf8(bytes.mid(3)));
        else
            EXPECT_EQ(nameFromBytes(raw), QString::fromUtf8(bytes));
    }
}

} // namespace
