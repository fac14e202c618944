/*
 * Joins relative paths to the source and build folders fixed at compile time, and stops the build
 * if either macro is undefined.
 */
#include "testsupport/Paths.h"

#if !defined(KESTROVE_SOURCE_DIR) || !defined(KESTROVE_BINARY_DIR)
#error "KESTROVE_SOURCE_DIR and KESTROVE_BINARY_DIR must name the source tree and the build folder"
#endif

namespace testsupport {

namespace {

QString under(const QString &root, const QString &relative)
{
    // With root /src, "a/b" gives /src/a/b, and an empty path gives /src without a trailing slash.
    return relative.isEmpty() ? root : root + u'/' + relative;
}

} // namespace

QString sourcePath(const QString &relativeToSourceRoot)
{
    return under(QStringLiteral(KESTROVE_SOURCE_DIR), relativeToSourceRoot);
}

QString buildPath(const QString &relativeToBuildRoot)
{
    return under(QStringLiteral(KESTROVE_BINARY_DIR), relativeToBuildRoot);
}

} // namespace testsupport
