#pragma once

#include <QString>
#include <QVariantMap>

namespace platform::ui {

// The application's bundle: its folder holds "Info.plist" and "Resources", where each language's
// texts are "<lang>.lproj/Localizable.strings" (an XML property list of key to text). The folder is
// found from the running program (the program's folder when it holds Info.plist, else its parent
// when that does, else the program's folder); tests set it. Thread-safe.
class MainBundle {
public:
    static QString folder();
    static void setFolder(const QString &folder);
    static QString resourcePath();
    // The bundle's Info.plist; empty when missing or unreadable.
    static QVariantMap infoDictionary();
    static QString infoString(const QString &key);

    // The user's language, two letters ("en"), from the system's UI languages; tests set it.
    static QString preferredLanguage();
    static void setPreferredLanguage(const QString &language);

    // The text of `key` in the user's language's table, the English table when that language has
    // none; empty when the key is in neither.
    static QString localizedString(const QString &key);
};

} // namespace platform::ui
