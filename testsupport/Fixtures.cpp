#include "testsupport/Fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

namespace testsupport {

QString fixturePath(const QString &relativeToSourceRoot)
{
    return QStringLiteral(KESTROVE_SOURCE_DIR "/") + relativeToSourceRoot;
}

QByteArray readFixture(const QString &relativeToSourceRoot)
{
    QFile f(fixturePath(relativeToSourceRoot));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read fixture " << qPrintable(f.fileName());
        return {};
    }
    return f.readAll();
}

} // namespace testsupport
