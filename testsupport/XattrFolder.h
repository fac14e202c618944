#pragma once

#include <QString>

namespace testsupport {

// A folder on a file system that keeps user extended attributes, for tests that read and write
// them on real files. The preferred folder (usually the test's temporary folder) is used when
// it qualifies; otherwise a private folder is made under /var/tmp or the build tree and removed
// again on destruction. path() is empty when no candidate keeps user attributes: skip then.
class XattrFolder {
public:
    explicit XattrFolder(const QString &preferred);
    ~XattrFolder();
    XattrFolder(const XattrFolder &) = delete;
    XattrFolder &operator=(const XattrFolder &) = delete;

    const QString &path() const { return _path; }
    bool isValid() const { return !_path.isEmpty(); }

    // Whether the folder's file system keeps user extended attributes.
    static bool supportsUserAttributes(const QString &folder);

private:
    QString _path;
    bool _owned = false;
};

} // namespace testsupport
