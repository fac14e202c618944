/*
 * Reads a whole test data file named by its path under the source tree; an unreadable one records
 * a non-fatal failure, so the calling test runs on with empty bytes.
 */
#include "testsupport/Fixtures.h"

#include "testsupport/Paths.h"

#include <QFile>

#include <gtest/gtest.h>

namespace testsupport {

QByteArray readFixture(const QString &relativeToSourceRoot)
{
    QFile f(sourcePath(relativeToSourceRoot));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read fixture " << qPrintable(f.fileName());
        return {};
    }
    return f.readAll();
}

} // namespace testsupport
