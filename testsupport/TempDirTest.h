#pragma once

#include <QString>

#include <gtest/gtest.h>

namespace testsupport {

// A fixture that gives each test a fresh private folder (mode 0700) and removes it afterwards.
// The suite's paths table is moved under "<folder>/root" for the test's duration, so nothing a
// test does reaches the real system locations.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The test's folder, without a trailing slash.
    const QString &tempDir() const { return _dir; }
    // tempDir() joined with a relative path.
    QString tempPath(const QString &relative) const;
    // Writes bytes to tempPath(relative), creating folders; fails the test on error.
    QString writeFile(const QString &relative, const QByteArray &contents) const;

private:
    QString _dir;
};

} // namespace testsupport
