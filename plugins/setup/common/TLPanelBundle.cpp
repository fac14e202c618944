/*
 * Maps an address inside a panel's loaded code to the bundle folder that holds it, and answers
 * text lookups from two property lists read from that folder. A process-wide table keyed by folder
 * path keeps each result, so the files are read on the first request for a folder and later edits
 * to them go unseen.
 */
#include "plugins/setup/common/TLPanelBundle.h"

#include "engine/model/support/TLBundle.h"
#include "platform/plist/PropertyList.h"

#include <QHash>

#include <memory>

const TLPanelBundle &TLPanelBundle::bundleOfCode(const void *address)
{
    static QHash<QString, std::shared_ptr<TLPanelBundle>> bundles;
    const std::shared_ptr<TLBundle> bundle = TLBundle::bundleOfLoadedCode(address);
    const QString path = bundle ? bundle->bundlePath() : QString();
    std::shared_ptr<TLPanelBundle> &entry = bundles[path];
    // The table owns a pointer, not the object, so a rehash on a later insertion leaves returned
    // references valid.
    if (!entry)
        entry.reset(new TLPanelBundle(path));
    return *entry;
}

TLPanelBundle::TLPanelBundle(const QString &path) : _path(path)
{
    if (path.isEmpty())
        return;
    _info = platform::plist::readDictionaryFile(path + QStringLiteral("/Contents/Info.plist"));
    _strings = platform::plist::readDictionaryFile(resourcePath() + QStringLiteral("/en.lproj/Localizable.strings"));
}

QString TLPanelBundle::infoString(const QString &key) const
{
    const QVariant value = _info.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QString TLPanelBundle::localizedString(const QString &key) const
{
    const QVariant value = _strings.value(key);
    // An empty translation counts as missing, so a label falls back to its key instead of going
    // blank.
    return value.typeId() == QMetaType::QString && !value.toString().isEmpty() ? value.toString() : key;
}
