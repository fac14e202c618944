#include "engine/model/files/TLPackageUtils.h"

#include "platform/core/PathAlgebra.h"

#include <QByteArray>
#include <QSet>

#include <algorithm>
#include <unistd.h>

namespace {

// Program bundles and installer packages, then the document packages of the categories the
// suite backs up (office, music, film and picture documents and libraries, disk images kept
// as folders, virtual machines).
QStringList makeExtensions()
{
    QStringList list{
        // programs and their parts
        QStringLiteral("app"), QStringLiteral("bundle"), QStringLiteral("framework"), QStringLiteral("plugin"),
        QStringLiteral("kext"), QStringLiteral("pkg"), QStringLiteral("mpkg"), QStringLiteral("prefpane"),
        QStringLiteral("component"), QStringLiteral("qlgenerator"), QStringLiteral("mdimporter"),
        QStringLiteral("saver"), QStringLiteral("wdgt"), QStringLiteral("xpc"), QStringLiteral("appex"),
        // documents
        QStringLiteral("rtfd"), QStringLiteral("pages"), QStringLiteral("numbers"), QStringLiteral("key"),
        QStringLiteral("graffle"), QStringLiteral("oo3"), QStringLiteral("scriv"), QStringLiteral("xcodeproj"),
        // music, film, pictures
        QStringLiteral("band"), QStringLiteral("logicx"), QStringLiteral("imovieproject"),
        QStringLiteral("imoviemobile"), QStringLiteral("fcpbundle"), QStringLiteral("theater"),
        QStringLiteral("rcproject"), QStringLiteral("photoslibrary"), QStringLiteral("aplibrary"),
        QStringLiteral("photolibrary"), QStringLiteral("musiclibrary"), QStringLiteral("tvlibrary"),
        // mail and disk images kept as folders
        QStringLiteral("mbox"), QStringLiteral("emlxpart"), QStringLiteral("sparsebundle"),
        // virtual machines
        QStringLiteral("vmwarevm"), QStringLiteral("pvm"), QStringLiteral("utm"),
    };
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

const QSet<QString> &extensionSet()
{
    static const QSet<QString> set = [] {
        const QStringList &list = TLPackageUtils::packageExtensions();
        return QSet<QString>(list.begin(), list.end());
    }();
    return set;
}

bool holdsInfoPlist(QStringView folder)
{
    const QByteArray path = folder.toString().toUtf8() + "/Contents/Info.plist";
    return ::access(path.constData(), F_OK) == 0;
}

// Whether the folder whose path is `folder` and whose last component is `name` is a package.
bool isPackageFolder(QStringView folder, QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    // As the path algebra: no extension for a leading dot alone or a trailing dot.
    if (dot <= 0 || dot == name.size() - 1)
        return false;
    if (extensionSet().contains(name.mid(dot + 1).toString().toLower()))
        return true;
    return holdsInfoPlist(folder);
}

struct LastAnswer {
    QString path;
    QString package;
};
thread_local LastAnswer tLast;

} // namespace

const QStringList &TLPackageUtils::packageExtensions()
{
    static const QStringList list = makeExtensions();
    return list;
}

bool TLPackageUtils::isPackageExtension(const QString &extension)
{
    return extensionSet().contains(extension.toLower());
}

bool TLPackageUtils::isPackage(const QString &path)
{
    if (path.isEmpty() || path == u"/")
        return false;
    const QString name = platform::path::lastPathComponent(path);
    return isPackageFolder(path, name);
}

QString TLPackageUtils::packagePathForPath(const QString &path)
{
    if (path.isEmpty() || path == u"/")
        return QString();
    if (path == tLast.path)
        return tLast.package;
    QString package;
    // Walk the components from the root; a folder without a dot in its name costs nothing.
    qsizetype start = 0;
    const qsizetype size = path.size();
    while (start < size) {
        qsizetype end = path.indexOf(u'/', start);
        if (end < 0)
            end = size;
        const QStringView name = QStringView(path).mid(start, end - start);
        if (!name.isEmpty() && name.contains(u'.') && isPackageFolder(QStringView(path).left(end), name)) {
            package = path.left(end);
            break;
        }
        start = end + 1;
    }
    tLast.path = path;
    tLast.package = package;
    return package;
}
