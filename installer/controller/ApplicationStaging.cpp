/*
 * Fills the "Application" part of a staging folder with a copy of the running bundle and the file
 * tool. bundleOfResources supplies the bundle path; stageApplication then copies the bundle
 * through copyTree and the tool through copyFile, and wipes its subtree when either copy fails.
 */
#include "installer/controller/ApplicationStaging.h"

#include "installer/manifest/InstallManifest.h"
#include "platform/core/Logger.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace installer {

namespace {

bool copyFile(const QString &from, const QString &to)
{
    // QFile::copy keeps the permissions, so a program stays executable.
    if (!QFile::copy(from, to)) {
        KLOG_ERROR(QStringLiteral("copyPath error %1 to %2").arg(from, to));
        return false;
    }
    return true;
}

// from must carry no trailing slash, as its length is what cuts the relative part off each path
// below.
bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to)) {
        KLOG_ERROR(QStringLiteral("copyPath error: %1 could not be made").arg(to));
        return false;
    }
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // With from "/a/K.app", the path "/a/K.app/Contents/x" leaves "/Contents/x", which is
        // appended to the target folder.
        const QString target = to + path.mid(from.size());
        if (info.isSymLink() || (!info.isDir() && !info.isFile())) {
            KLOG_ERROR(QStringLiteral("stageApplication: %1 is a link or a special file and is left out").arg(path));
            continue;
        }
        if (info.isDir() ? !QDir().mkpath(target) : !copyFile(path, target))
            return false;
    }
    return true;
}

} // namespace

QString bundleOfResources(const QString &resourcesFolder)
{
    // cleanPath drops a trailing slash first, so "/opt/K.app/Contents/Resources/" also passes the
    // suffix test and gives "/opt/K.app".
    const QString clean = QDir::cleanPath(resourcesFolder);
    if (!clean.endsWith(QStringLiteral(".app/Contents/Resources")))
        return QString();
    return clean.left(clean.size() - QStringLiteral("/Contents/Resources").size());
}

bool stageApplication(const QString &staging, const QString &bundleFolder, const QString &toolSource)
{
    const QString tree = staging + u'/' + InstallManifest::stagingTree(Side::Application);
    const QString bundle = QDir::cleanPath(bundleFolder);
    if (bundle.isEmpty() || !QFileInfo(bundle).isDir()) {
        KLOG_ERROR(QStringLiteral("stageApplication: no bundle at \"%1\"; the application is not installed and runs from where it was started").arg(bundleFolder));
        return false;
    }
    const QString bundleName = InstallManifest::applicationBundle().relative;
    // The bundle goes first: its mkpath also creates the tree folder that the tool is then copied
    // into.
    if (!copyTree(bundle, tree + u'/' + bundleName) || !copyFile(toolSource, tree + u'/' + InstallManifest::toolName())) {
        QDir(tree).removeRecursively();
        return false;
    }
    return true;
}

} // namespace installer
