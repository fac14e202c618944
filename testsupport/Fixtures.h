#pragma once

#include <QByteArray>
#include <QString>

namespace testsupport {

// Absolute path of a file under the source tree, e.g. fixturePath("platform/plist/tests/data/a.plist").
QString fixturePath(const QString &relativeToSourceRoot);
// Contents of such a file; fails the current test (and answers empty) when it cannot be read.
QByteArray readFixture(const QString &relativeToSourceRoot);

} // namespace testsupport
