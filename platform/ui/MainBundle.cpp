/*
 * Finds the application's bundle folder and reads its property list and localized texts from
 * there. Folder, language and loaded text tables live in one shared state behind one mutex, filled
 * in on first use. The mutex is not recursive, so the public methods that lock it must not be
 * called while it is held. Info.plist is read again on every request, while text tables are kept
 * until the folder is set again.
 */
#include "platform/ui/MainBundle.h"

#include "platform/plist/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <mutex>

namespace platform::ui {

namespace {
struct BundleState {
    QString folder;
    QString language;
    QHash<QString, QVariantMap> tables; // language -> its texts, read once per folder
};

std::mutex bundleMutex;
BundleState &bundleState() // guarded by bundleMutex
{
    static BundleState state;
    return state;
}

// For a program in /app/bin with no Info.plist beside it but one in /app, the answer is /app.
QString programBundleFolder()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (QFileInfo::exists(programFolder + QStringLiteral("/Info.plist")))
        return programFolder;
    const QString parent = QFileInfo(programFolder).path();
    if (QFileInfo::exists(parent + QStringLiteral("/Info.plist")))
        return parent;
    return programFolder;
}

// Caller holds bundleMutex.
const QVariantMap &stringsTable(BundleState &state, const QString &language)
{
    // Whatever the first read gives is kept, so an empty table is not read again either. The
    // returned reference can dangle after the next insertion, so callers copy the value out before
    // asking for another language.
    auto found = state.tables.find(language);
    if (found == state.tables.end()) {
        const QString path = state.folder + QStringLiteral("/Resources/") + language
                             + QStringLiteral(".lproj/Localizable.strings");
        found = state.tables.insert(language, plist::readDictionaryFile(path));
    }
    return *found;
}

void ensureFolder(BundleState &state)
{
    if (state.folder.isEmpty())
        state.folder = programBundleFolder();
}
} // namespace

QString MainBundle::folder()
{
    std::lock_guard<std::mutex> lock(bundleMutex);
    ensureFolder(bundleState());
    return bundleState().folder;
}

// The tables came from the old folder and must go with it. An empty folder makes the next use
// search from the program again.
void MainBundle::setFolder(const QString &folder)
{
    std::lock_guard<std::mutex> lock(bundleMutex);
    bundleState().folder = folder;
    bundleState().tables.clear();
}

QString MainBundle::resourcePath()
{
    return folder() + QStringLiteral("/Resources");
}

QVariantMap MainBundle::infoDictionary()
{
    return plist::readDictionaryFile(folder() + QStringLiteral("/Info.plist"));
}

// A value of another type, such as a number, gives an empty string and is not converted.
QString MainBundle::infoString(const QString &key)
{
    const QVariant value = infoDictionary().value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString MainBundle::preferredLanguage()
{
    std::lock_guard<std::mutex> lock(bundleMutex);
    if (bundleState().language.isEmpty()) {
        const QStringList languages = QLocale::system().uiLanguages();
        const QString first = languages.isEmpty() ? QString() : languages.first();
        // A separator that is not found gives -1, for which left() returns the whole string:
        // "en-US" and "en_US" both become "en". A three-letter code such as "fil" falls back to
        // "en" below.
        const QString code = first.left(first.indexOf(QLatin1Char('-'))).left(first.indexOf(QLatin1Char('_')));
        bundleState().language = code.size() == 2 ? code.toLower() : QStringLiteral("en");
    }
    return bundleState().language;
}

void MainBundle::setPreferredLanguage(const QString &language)
{
    std::lock_guard<std::mutex> lock(bundleMutex);
    bundleState().language = language;
}

QString MainBundle::localizedString(const QString &key)
{
    // Fetched before locking, because preferredLanguage takes the same mutex.
    const QString language = preferredLanguage();
    std::lock_guard<std::mutex> lock(bundleMutex);
    BundleState &state = bundleState();
    ensureFolder(state);
    // A language name is only ever two letters; anything else reads the English table.
    const bool plainLanguage = language.size() == 2 && language.at(0).isLower() && language.at(1).isLower();
    const QString own = plainLanguage ? language : QStringLiteral("en");
    QVariant value = stringsTable(state, own).value(key);
    // Only a missing or non-text value falls back to English; a text that is present but empty is
    // returned as it is.
    if (value.typeId() != QMetaType::QString && own != QStringLiteral("en"))
        value = stringsTable(state, QStringLiteral("en")).value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

} // namespace platform::ui
