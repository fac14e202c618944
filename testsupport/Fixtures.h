#pragma once

#include <QByteArray>
#include <QString>

namespace testsupport {

// Contents of a file under the source tree (e.g. "platform/plist/tests/data/a.plist"); fails the
// current test (and answers empty) when it cannot be read. Its path: sourcePath (testsupport/Paths.h).
QByteArray readFixture(const QString &relativeToSourceRoot);

} // namespace testsupport
