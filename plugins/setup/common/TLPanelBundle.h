#pragma once

#include <QString>
#include <QVariantMap>

// The bundle of a set-up panel, seen from its own code: its folder, its Info.plist and its English
// string table ("Resources/en.lproj/Localizable.strings", an XML property list keyed by the
// English texts). Made once per bundle and kept for the process. Main thread only.
class TLPanelBundle {
public:
    // The bundle whose loaded code holds address (a function of the panel); a bundle with no
    // folder (code loaded from elsewhere) answers the keys themselves.
    static const TLPanelBundle &bundleOfCode(const void *address);

    const QString &bundlePath() const { return _path; }
    QString resourcePath() const { return _path + QStringLiteral("/Contents/Resources"); }
    // A string of the Info.plist; null when absent or not a string.
    QString infoString(const QString &key) const;
    // The table's text for key; the key itself when the table has no text for it.
    QString localizedString(const QString &key) const;

private:
    explicit TLPanelBundle(const QString &path);

    QString _path;
    QVariantMap _info;
    QVariantMap _strings;
};
