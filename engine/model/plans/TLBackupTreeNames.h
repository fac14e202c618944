#pragma once

#include <QLatin1StringView>
#include <QMap>
#include <QString>
#include <QVariantMap>

// The names the daemon gives the files of a backup tree, shared by the daemon (which writes
// them) and the application's retrieve browser (which reads them back).
namespace TLBackupTreeNames {

// The write probe of a plan folder and the prefix of its name-probe folders.
inline constexpr QLatin1StringView kRightsProbeName{".TolvaneTmp"};
inline constexpr QLatin1StringView kProbeFolderPrefix{".TolvaneNameProbe-"};
// The version metadata file of F is kMetaContentFilePrefix F ".plist".
inline constexpr QLatin1StringView kMetaContentFilePrefix{".Tolvane "};

// The name of an earlier version of fileName taken at the local time written as stamp
// ("2009-03-01T10;00;00"): "@" and the stamp before the extension, "a.txt" -> "a@<stamp>.txt",
// "archive.tar.gz" -> "archive.tar@<stamp>.gz". A name without an extension (".bashrc",
// "Makefile", and "a.", whose extension is empty) gets the stamp appended: "a." -> "a.@<stamp>".
QString versionFileName(const QString &fileName, const QString &stamp);

// What every version name of fileName begins with: the name without its extension.
QString versionBaseOf(const QString &fileName);

// The inverse on the same split: the stamp part when candidate is versionFileName(fileName, s)
// for a non-empty s, else a null string. The stamp's shape is the caller's to check.
QString versionStampOf(const QString &candidate, const QString &fileName);

// Names the engine itself keeps in a plan folder: the plan-settings file, version metadata files
// (".Tolvane " ... ".plist"), the write probe, the name probes, and the temporary names of the
// file manager's whole-file writes and of the fork-preserving copy. No source item is stored
// under one.
bool isEngineName(const QString &name);

// The entries of a plan's "RenamingMappings" (source path to the path it is stored under, below
// the plan folder) that a reader may trust, as the daemon takes them back: the key an absolute
// path of plain names, the value a "/"-rooted path of as many plain names, none of them an engine
// name, in the folder the key's folder maps to, and held by no other key. Taken in key order,
// so parents are checked first; the rest are dropped.
QMap<QString, QString> acceptedRenamingMappings(const QVariantMap &mappings);

} // namespace TLBackupTreeNames
