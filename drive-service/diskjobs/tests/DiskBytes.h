#pragma once

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

namespace hvdm::test {

// Writes one byte at an offset of a disk's file (a simulated disk, a loop device's backing file).
inline void poke(const QString &path, qint64 offset, char value)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    ASSERT_EQ(file.write(&value, 1), 1);
}

// The byte at an offset of a disk's file.
inline char peek(const QString &path, qint64 offset)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.seek(offset));
    char value = 0x55;
    EXPECT_EQ(file.read(&value, 1), 1);
    return value;
}

} // namespace hvdm::test
