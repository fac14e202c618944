/*
 * Turns absolute source paths into destination paths by walking them component by component,
 * replacing refused characters, moving off engine names, cutting long names and numbering clashes.
 * A component that has to change, or that lies below one that did, is entered in _mappings (source
 * to destination) and, inverted, in _values, and later calls answer from there. Entries read back
 * from outside pass through acceptableLocked() before they join the same two hashes. Whatever
 * alters limits or entries raises _generation, which makes the remembered folder state stale.
 * Methods ending in Locked expect the caller to hold _lock, which is not recursive.
 */
#include "daemon/backup/plan/TLDestinationNameMapping.h"
#include "engine/model/plans/TLBackupTreeNames.h"

#include "daemon/backup/plan/TLDeviceConnection.h"

#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/CaseInsensitive.h"
#include "platform/core/FileNameText.h"
#include "platform/core/Logger.h"

#include <QFile>
#include <QList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <dirent.h>
#include <optional>

namespace {

// Extensions are cut to the full stop and three characters.
constexpr qsizetype kKeptExtensionGraphemes = 4;
// Source folder listings kept between passes.
constexpr qsizetype kUnpassedListings = 64;
// The limit at or below which a destination is measured again.
constexpr qint32 kMeasureAtOrBelow = 11;

// The root already ends in "/", so "/" and "a" give "/a", not "//a".
QString joinedPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name);
}

// "/a/b" gives "/a", while "/a" gives "/", so a top-level item still has a parent to look up.
QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A negative budget means no limit. Both lengths count because they differ outside ASCII: "é" as
// one character is one UTF-16 unit but two UTF-8 bytes.
bool fitsBudget(const QString &name, qsizetype budget)
{
    return budget < 0 || (name.size() <= budget && name.toUtf8().size() <= budget);
}

// The positions of the grapheme boundaries of text, 0 and text.size() included.
QList<qsizetype> graphemeBoundaries(const QString &text)
{
    QList<qsizetype> boundaries{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        boundaries << finder.position();
    if (boundaries.last() != text.size())
        boundaries << text.size();
    return boundaries;
}

// The components of an absolute path, each a plain name; nullopt otherwise.
std::optional<QStringList> plainComponents(const QString &path)
{
    if (!path.startsWith(u'/') || path.size() < 2)
        return std::nullopt;
    // Empty parts are kept by the split on purpose: "/a//b" and "/a/" yield an empty component,
    // which isPlainName() refuses.
    const QStringList components = path.mid(1).split(u'/');
    for (const QString &component : components)
        if (!TLDestinationNameMapping::isPlainName(component))
            return std::nullopt;
    return components;
}

// The name an engine name is stored under: version-metadata-like names get "_" for their
// space, the others a leading "_".
QString renamedEngineName(const QString &name)
{
    // The prefix ".Tolvane " is nine characters long, so ".Tolvane x.plist" becomes
    // ".Tolvane_x.plist".
    if (name.startsWith(QLatin1StringView(".Tolvane ")))
        return QStringLiteral(".Tolvane_") + name.mid(9);
    return u'_' + name;
}

// The names in a source folder, read as bytes so that a name starting with U+FEFF keeps it
// (QDir's listing drops it, making "\uFEFFabc" another "abc").
QStringList listSourceFolder(const QString &folder)
{
    QStringList names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    // The entry belongs to the directory stream and may be overwritten by the next readdir(), so
    // its name is converted at once.
    while (const struct dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        names.append(platform::path::nameFromBytes(name));
    }
    ::closedir(dir);
    return names;
}

} // namespace

TLDestinationNameMapping::TLDestinationNameMapping()
    : TLDestinationNameMapping(listSourceFolder)
{
}

// The lister is called while _lock is held, so it must not call back into this object. An empty
// function is allowed and counts as folders without items.
TLDestinationNameMapping::TLDestinationNameMapping(FolderLister lister)
    : _lister(std::move(lister))
{
}

// --- Limits

TLDestinationNameMapping::Limits TLDestinationNameMapping::limits() const
{
    std::lock_guard lock(_lock);
    return _limits;
}

void TLDestinationNameMapping::setLimits(const Limits &limits)
{
    std::lock_guard lock(_lock);
    // Compared before the assignment, since rekeyLocked() must run with the new limits in place:
    // valueKey() reads foldsCase from them.
    const bool rekey = limits.foldsCase != _limits.foldsCase;
    _limits = limits;
    ++_generation;
    if (rekey)
        rekeyLocked();
}

qint32 TLDestinationNameMapping::maxFilenameLength() const
{
    std::lock_guard lock(_lock);
    return _limits.maxFilenameLength;
}

void TLDestinationNameMapping::setMaxFilenameLength(qint32 length)
{
    std::lock_guard lock(_lock);
    // Existing entries stay as they are; the new length only affects paths mapped from now on. The
    // raised generation discards the folder state computed under the old length.
    _limits.maxFilenameLength = length;
    ++_generation;
}

QString TLDestinationNameMapping::invalidFilenameCharacters() const
{
    std::lock_guard lock(_lock);
    return _limits.invalidFilenameCharacters;
}

void TLDestinationNameMapping::setInvalidFilenameCharacters(const QString &characters)
{
    std::lock_guard lock(_lock);
    _limits.invalidFilenameCharacters = characters;
    ++_generation;
}

bool TLDestinationNameMapping::foldsCase() const
{
    std::lock_guard lock(_lock);
    return _limits.foldsCase;
}

void TLDestinationNameMapping::setFoldsCase(bool folds)
{
    std::lock_guard lock(_lock);
    if (folds == _limits.foldsCase)
        return;
    _limits.foldsCase = folds;
    rekeyLocked(); // counts as a change
}

bool TLDestinationNameMapping::needsMeasuring() const
{
    std::lock_guard lock(_lock);
    // The two negative markers, not measured and no length worked, also fall under this threshold.
    return _limits.maxFilenameLength <= kMeasureAtOrBelow;
}

qsizetype TLDestinationNameMapping::budgetLocked() const
{
    // Below the reserve nothing is cut; exactly the reserve leaves the extension alone.
    if (_limits.maxFilenameLength < kReservedLength)
        return -1;
    // A measured limit of 255 leaves 235 for the name.
    return _limits.maxFilenameLength - kReservedLength;
}

// --- Names

bool TLDestinationNameMapping::isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1StringView(".") && name != QLatin1StringView("..") && !name.contains(u'/') && !name.contains(QChar(0));
}

bool TLDestinationNameMapping::isEngineName(const QString &name)
{
    return TLBackupTreeNames::isEngineName(name);
}

TLDestinationNameMapping::Split TLDestinationNameMapping::split(const QString &name)
{
    // A name made of full stops before its last one (".profile", "..abc") has no extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return {name, QString()};
    const QString base = name.left(dot);
    if (std::all_of(base.cbegin(), base.cend(), [](QChar c) { return c == u'.'; }))
        return {name, QString()};
    // Only the last full stop counts: "a.tar.gz" splits into "a.tar" and ".gz". Base and extension
    // joined always give the name back.
    return {base, name.mid(dot)};
}

qsizetype TLDestinationNameMapping::graphemeCount(const QString &text)
{
    // The boundaries include both ends, so there is one more of them than graphemes; empty text
    // has the single boundary 0 and counts zero.
    return graphemeBoundaries(text).size() - 1;
}

QString TLDestinationNameMapping::firstGraphemes(const QString &text, qsizetype count)
{
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    return text.left(boundaries[std::min(count, boundaries.size() - 1)]);
}

QString TLDestinationNameMapping::withoutLastGraphemes(const QString &text, qsizetype count)
{
    const QList<qsizetype> boundaries = graphemeBoundaries(text);
    const qsizetype kept = boundaries.size() - 1 - count;
    return kept <= 0 ? QString() : text.left(boundaries[kept]);
}

// Returns only the shortened text; the caller appends the tail. When the tail alone exceeds the
// budget the result is empty, and text plus tail is then still too long.
QString TLDestinationNameMapping::cutToFit(const QString &text, const QString &tail, qsizetype budget)
{
    if (fitsBudget(text + tail, budget))
        return text;
    qsizetype kept = 0;
    for (const qsizetype boundary : graphemeBoundaries(text)) {
        // Length only grows from one boundary to the next, so the first start that does not fit
        // ends the search.
        if (!fitsBudget(text.left(boundary) + tail, budget))
            break;
        kept = boundary;
    }
    return text.left(kept);
}

// With n = 2, "Report" and ".doc" give "Repo 2.doc": two graphemes go, a space and a digit come,
// and the length stays the same. From 10 on five go, so "Notebook" becomes "Not 10". Bases too
// short for this are replaced by the number, as "ab.doc" by "2.doc".
QString TLDestinationNameMapping::numberedName(const QString &base, const QString &extension, quint64 n,
                                               qsizetype budget) const
{
    const QString number = QString::number(n);
    const qsizetype graphemes = graphemeCount(base);
    if ((n < 10 && graphemes > 2) || (n >= 10 && graphemes > 3)) {
        // "Report 2.doc": the base gives up room for the number.
        const QString tail = u' ' + number + extension;
        return cutToFit(withoutLastGraphemes(base, n < 10 ? 2 : 5), tail, budget) + tail;
    }
    return number + extension;
}

QString TLDestinationNameMapping::valueKey(const QString &value) const
{
    // The keys in _values are built here, so they are only valid for the foldsCase they were made
    // with; a change of it has to go through rekeyLocked().
    return _limits.foldsCase ? platform::caseInsensitiveKey(value) : value;
}

QString TLDestinationNameMapping::nameKey(const QString &name) const
{
    return valueKey(name);
}

// The returned reference points into _folders, and another call may clear or rehash it, so callers
// finish their loop before asking for a second folder.
const QStringList &TLDestinationNameMapping::folderNamesLocked(const QString &folder)
{
    auto it = _folders.find(folder);
    if (it == _folders.end()) {
        // Outside a pass only a few listings are kept.
        if (_passDepth == 0 && _folders.size() >= kUnpassedListings) {
            _folders.clear();
            ++_generation;
        }
        it = _folders.insert(folder, _lister ? _lister(folder) : QStringList());
    }
    return *it;
}

// Of "README" and "readme" the first sorts lower by code unit and keeps its name; the second
// yields. Deciding by sort order makes the choice independent of which file is mapped first.
bool TLDestinationNameMapping::yieldsToSiblingLocked(const QString &folder, const QString &name)
{
    if (!_limits.foldsCase)
        return false;
    const QString key = nameKey(name);
    for (const QString &sibling : folderNamesLocked(folder))
        if (sibling != name && sibling < name && nameKey(sibling) == key)
            return true;
    return false;
}

// Compares with the siblings' source names, whether or not they have been mapped yet. With ":"
// refused, "a:b" may not take "a_b" while a real "a_b" lies beside it.
bool TLDestinationNameMapping::siblingTakesLocked(const QString &folder, const QString &component,
                                                  const QString &candidate)
{
    const QString key = nameKey(candidate);
    for (const QString &sibling : folderNamesLocked(folder))
        if (sibling != component && nameKey(sibling) == key)
            return true;
    return false;
}

bool TLDestinationNameMapping::valueTakenLocked(const QString &value) const
{
    return _values.contains(valueKey(value));
}

// --- Mapping

QString TLDestinationNameMapping::mapFilename(const QString &path, bool checkOnlyMapping, bool *added)
{
    // Cleared before the early returns, so the caller's flag is valid on each path out.
    if (added)
        *added = false;
    std::lock_guard lock(_lock);
    if (const auto found = _mappings.constFind(path); found != _mappings.cend())
        return *found;
    if (checkOnlyMapping || !path.startsWith(u'/'))
        return path;

    const qsizetype budget = budgetLocked();
    // The files of one folder come one after another: what its folders map to is kept from the
    // last file of the same folder while nothing it depends on (entries, limits, listings) has
    // changed since, so that only the file's own name is mapped.
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView folderText = QStringView(path).left(slash);
    const QStringView name = QStringView(path).mid(slash + 1);
    MapState state{QStringLiteral("/"), QStringLiteral("/"), false};
    const auto mapFolders = [&] {
        // Empty parts are skipped, so doubled slashes do not produce components, and a file
        // directly under the root has no folders to map.
        for (const QStringView component : folderText.tokenize(u'/', Qt::SkipEmptyParts))
            mapComponentLocked(state, component.toString(), budget, added);
    };
    // A path ending in "/" names its last folder: nothing to keep for a file.
    if (name.isEmpty()) {
        // The answer has no trailing slash: "/a/b/" is mapped as "/a/b", and "/" stays "/".
        mapFolders();
        return state.output;
    }
    if (_folderMemo && _folderMemo->generation == _generation && _folderMemo->folderText == folderText) {
        state = _folderMemo->state;
    } else {
        mapFolders();
        // _generation is read after mapFolders(), which may itself have raised it by making
        // entries; the number from before would make the memo stale at once.
        _folderMemo = FolderMemo{_generation, folderText.toString(), state};
    }
    // If the file's own name makes an entry, the generation rises and the next file walks the
    // folders again; a file that keeps its name leaves the memo usable.
    mapComponentLocked(state, name.toString(), budget, added);
    return state.output;
}

void TLDestinationNameMapping::mapComponentLocked(MapState &state, const QString &component, qsizetype budget, bool *added)
{
    const QString folder = state.prefix;
    // Entries are keyed by the full source path, so the prefix advances before the look-up, while
    // folder keeps the parent for the sibling checks.
    state.prefix = joinedPath(state.prefix, component);
    if (const auto found = _mappings.constFind(state.prefix); found != _mappings.cend()) {
        // An entry holds the whole destination path, so it replaces the output so far instead of
        // extending it.
        state.output = *found;
        state.prefixMapped = true;
        return;
    }

    QString name = component;
    bool changed = false;
    for (const QChar refused : std::as_const(_limits.invalidFilenameCharacters)) {
        // A refused "_" is passed over, because replacing it by itself would mark the name as
        // changed for nothing.
        if (refused != u'_' && name.contains(refused, Qt::CaseInsensitive)) {
            name.replace(refused, u'_', Qt::CaseInsensitive);
            changed = true;
        }
    }
    // Tested after the replacements, since they can turn a harmless name into an engine name or
    // the reverse.
    if (isEngineName(name)) {
        name = renamedEngineName(name);
        changed = true;
    }
    Split parts = split(name);
    if (!fitsBudget(name, budget)) {
        changed = true;
        // The extension is shortened first and the base takes what is left. With a limit of 30 the
        // budget is 10, and "photograph.jpeg" becomes "photog.jpe".
        parts.extension = firstGraphemes(parts.extension, kKeptExtensionGraphemes);
        parts.base = cutToFit(parts.base, parts.extension, budget);
        name = parts.base + parts.extension;
    }
    // The name is still the component itself here, so the sibling check below finds the case twin
    // and forces a number: "readme.txt" beside "README.txt" becomes "read 2.txt".
    if (!changed && yieldsToSiblingLocked(folder, component))
        changed = true;

    QString candidate = joinedPath(state.output, name);
    // A name that cannot be stored, that a cut made an engine name, that another item of
    // the folder keeps, or that an entry holds already takes a number.
    bool taken = !isPlainName(name) || isEngineName(name) ||
                 (changed && siblingTakesLocked(folder, component, name)) || valueTakenLocked(candidate);
    // No entry is needed while the destination path equals the source path. Below a mapped folder
    // the two differ, so even an unchanged name is entered.
    if (!taken && !changed && !state.prefixMapped) {
        state.output = candidate;
        return;
    }
    // Numbering starts at 2 and goes on until a name is free in the folder and among the entries.
    // When the name was free from the start the loop does not run and the candidate stands.
    for (quint64 n = 2; taken; ++n) {
        const QString numbered = numberedName(parts.base, parts.extension, n, budget);
        candidate = joinedPath(state.output, numbered);
        taken = isEngineName(numbered) || siblingTakesLocked(folder, component, numbered) || valueTakenLocked(candidate);
    }
    state.output = candidate;
    // Both hashes are written together: _values must hold the inverse of _mappings, or later clash
    // checks would miss this destination.
    _mappings.insert(state.prefix, state.output);
    _values.insert(valueKey(state.output), state.prefix);
    ++_generation;
    state.prefixMapped = true;
    if (added)
        *added = true;
}

void TLDestinationNameMapping::passWillBegin()
{
    std::lock_guard lock(_lock);
    // A new pass sees the source folders as they are now.
    if (_passDepth++ == 0) {
        _folders.clear();
        ++_generation;
    }
}

void TLDestinationNameMapping::passCompleted()
{
    std::lock_guard lock(_lock);
    // A completion without a matching begin is ignored, so the depth cannot go negative and hide
    // the start of the next pass.
    if (_passDepth > 0)
        --_passDepth;
}

// --- Entries read back

QVariantMap TLDestinationNameMapping::renamingMappings() const
{
    QVariantMap copy;
    std::lock_guard lock(_lock);
    for (auto it = _mappings.cbegin(); it != _mappings.cend(); ++it)
        copy.insert(it.key(), it.value());
    return copy;
}

// Answers the reason for refusing an entry, or an empty string when it may be taken. Nothing is
// changed here.
QString TLDestinationNameMapping::acceptableLocked(const QString &key, const QVariant &value) const
{
    if (value.typeId() != QMetaType::QString)
        return QStringLiteral("the destination path is not a string");
    const QString destination = value.toString();
    const std::optional<QStringList> source = plainComponents(key);
    if (!source)
        return QStringLiteral("the source path is not an absolute path of plain names");
    const std::optional<QStringList> stored = plainComponents(destination);
    if (!stored || stored->size() != source->size())
        return QStringLiteral("the destination path is not a path of plain names as deep as the source");
    for (const QString &component : *stored)
        if (isEngineName(component))
            return QStringLiteral("the destination path holds a name the engine keeps");
    const QString sourceParent = parentPath(key);
    // An unmapped parent stands for itself. If "/a:b" maps to "/a_b", then "/a:b/c" must lie in
    // "/a_b"; had the folder's entry been dropped, this one would be refused too.
    if (parentPath(destination) != _mappings.value(sourceParent, sourceParent))
        return QStringLiteral("the destination path is not in the folder its source folder maps to");
    // The same key holding the same destination is no clash, so reading an entry in twice is
    // accepted.
    if (const auto holder = _values.constFind(valueKey(destination)); holder != _values.cend() && *holder != key)
        return QStringLiteral("another source path holds the destination path");
    // An existing entry is not overwritten, which would leave its old destination behind in
    // _values.
    if (const auto existing = _mappings.constFind(key); existing != _mappings.cend() && *existing != destination)
        return QStringLiteral("the source path is mapped elsewhere already");
    return QString();
}

int TLDestinationNameMapping::takeLocked(const QVariantMap &mappings)
{
    int dropped = 0;
    // In key order a folder comes before everything below it, so parents are checked first.
    for (auto it = mappings.cbegin(); it != mappings.cend(); ++it) {
        const QString refused = acceptableLocked(it.key(), it.value());
        if (!refused.isEmpty()) {
            ++dropped;
            KLOG_WARN(QStringLiteral("Name mapping of %1 dropped: %2").arg(it.key(), refused));
            continue;
        }
        const QString destination = it.value().toString();
        // Stored before the next entry is checked, because the parent check of a deeper path looks
        // its folder up in _mappings.
        _mappings.insert(it.key(), destination);
        _values.insert(valueKey(destination), it.key());
        ++_generation;
    }
    return dropped;
}

int TLDestinationNameMapping::setRenamingMappings(const QVariantMap &mappings)
{
    std::lock_guard lock(_lock);
    return takeLocked(mappings);
}

int TLDestinationNameMapping::replaceRenamingMappings(const QVariantMap &mappings)
{
    std::lock_guard lock(_lock);
    _mappings.clear();
    _values.clear();
    // Raised here as well as in takeLocked(), since an empty or wholly refused map would otherwise
    // leave the old folder memo in use.
    ++_generation;
    return takeLocked(mappings);
}

// Rebuilds _values under the current foldsCase by taking all entries in again. Once case folds,
// "/x_Ab" and "/x_aB" share a key, and the entry whose source path sorts first stays. A dropped
// source path has no entry until mapFilename() maps it anew.
void TLDestinationNameMapping::rekeyLocked()
{
    QVariantMap entries;
    for (auto it = _mappings.cbegin(); it != _mappings.cend(); ++it)
        entries.insert(it.key(), it.value());
    _mappings.clear();
    _values.clear();
    ++_generation;
    takeLocked(entries);
}
