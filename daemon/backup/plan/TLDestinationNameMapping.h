#pragma once

#include "engine/model/plans/TLBackupTreeNames.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <mutex>
#include <optional>

// The names a plan's files take on its destination. A destination may refuse characters, limit
// the length of a name or fold letter case; each source path is mapped to a destination path
// that it can store, and a mapped path is remembered, so that a file keeps its destination name
// for its whole life and the restore side finds it again.
//
// The limits: maxFilenameLength (-2 never measured, -1 measured without result, else the
// longest name in UTF-16 units as the destination measured it with ASCII names), the refused
// characters, and whether the destination folds case. A name fits when both its UTF-16 length
// and its UTF-8 length stay within maxFilenameLength - 20 (the 20 are kept for the suffixes the
// engine adds to stored names and the version metadata name); longer names are cut on grapheme
// boundaries, so no surrogate pair, UTF-8 sequence or base character and its marks are split.
// A limit of 20 or less cuts nothing.
//
// The mappings: key = an absolute source path, value = the destination path below the plan
// root ("/"-rooted) that replaces it. A path gets an entry when one of its components had to
// change, and so does every path below a mapped one, so that a whole-path look-up answers later
// calls. No two entries share a value (compared without case on a case-folding destination),
// and no entry's value is the unmapped destination path of another source item found beside it.
//
// Thread-safety: every member may be called from any thread; the limits and mappings are
// guarded by one lock. Mapping a new path lists its source folders while holding it.
class TLDestinationNameMapping {
public:
    static constexpr qint32 kNotMeasured = -2;
    static constexpr qint32 kNoLengthWorked = -1;
    // Kept out of every name for the suffixes the engine appends.
    static constexpr qint32 kReservedLength = 20;
    // How the destination's names are measured: in a scratch folder of this name and a random
    // suffix (TLDestinationNameProbe).
    static constexpr QLatin1StringView kProbeFolderPrefix = TLBackupTreeNames::kProbeFolderPrefix;

    struct Limits {
        qint32 maxFilenameLength = kNotMeasured;
        QString invalidFilenameCharacters;
        bool foldsCase = false;
        // Whether foldsCase was measured (or read back from settings that kept it); until then
        // it is a default, never stored as a measurement.
        bool foldsCaseKnown = false;
    };

    // The names of the items of a source folder (absolute path); empty when it cannot be read.
    using FolderLister = std::function<QStringList(const QString &folder)>;

    // Lists source folders on the local file system.
    TLDestinationNameMapping();
    explicit TLDestinationNameMapping(FolderLister lister);
    TLDestinationNameMapping(const TLDestinationNameMapping &) = delete;
    TLDestinationNameMapping &operator=(const TLDestinationNameMapping &) = delete;

    Limits limits() const;
    void setLimits(const Limits &limits);
    qint32 maxFilenameLength() const;
    void setMaxFilenameLength(qint32 length);
    QString invalidFilenameCharacters() const;
    void setInvalidFilenameCharacters(const QString &characters);
    bool foldsCase() const;
    // Changing it re-keys the entries; those that then share a value are dropped (logged).
    void setFoldsCase(bool folds);
    // Whether the destination's limits are to be measured (the limit is 11 or less).
    bool needsMeasuring() const;

    // A copy of the entries.
    QVariantMap renamingMappings() const;
    // Adds the acceptable entries of `mappings` (as read back from the destination) and drops
    // the rest, each logged: the key must be an absolute source path, the value a "/"-rooted
    // path of as many components, each a plain name that is no name of the engine's
    // (isEngineName), whose parent is what the key's parent maps to, and which no other entry
    // holds. Entries are taken in key order, so of two entries with one value the first stays.
    // Answers how many were dropped.
    int setRenamingMappings(const QVariantMap &mappings);
    // Drops every entry, then as setRenamingMappings().
    int replaceRenamingMappings(const QVariantMap &mappings);

    // The destination path of an absolute source path. With checkOnlyMapping the entries are
    // only looked up (an unmapped path answers itself); otherwise entries are made where a
    // component must change, and *added (when given) says whether any was.
    QString mapFilename(const QString &path, bool checkOnlyMapping, bool *added = nullptr);

    // A pass maps many files of few folders: the source folders it lists are remembered until
    // the next pass begins (the transfer thread builds its requests, mapping the same paths
    // again, right after the pass). Outside a pass a few listings are kept. Nested calls count.
    void passWillBegin();
    void passCompleted();

    // Names the engine itself keeps in a plan folder: the plan-settings file, version metadata
    // files (".Tolvane " ... ".plist"), the write probe, and the temporary names of writes and
    // copies. No source item is stored under one.
    static bool isEngineName(const QString &name);
    // Not empty, ".", "..", and without "/" or NUL.
    static bool isPlainName(const QString &name);

private:
    struct Split {
        QString base;
        QString extension; // "." and what follows the last full stop, or empty
    };
    static Split split(const QString &name);
    // The budget for a name: maxFilenameLength - 20, or -1 when names are not cut.
    qsizetype budgetLocked() const;
    // The longest start of `text`, cut on a grapheme boundary, that keeps `text` + `tail`
    // within the budget in UTF-16 units and in UTF-8 bytes.
    static QString cutToFit(const QString &text, const QString &tail, qsizetype budget);
    static QString firstGraphemes(const QString &text, qsizetype count);
    static QString withoutLastGraphemes(const QString &text, qsizetype count);
    static qsizetype graphemeCount(const QString &text);
    QString numberedName(const QString &base, const QString &extension, quint64 n, qsizetype budget) const;

    // Where a mapping stands after some components of a path: the destination path so far, the
    // source path so far, and whether a component so far was mapped.
    struct MapState {
        QString output;
        QString prefix;
        bool prefixMapped = false;
    };
    // Maps the next component of the path, making its entry when it must change.
    void mapComponentLocked(MapState &state, const QString &component, qsizetype budget, bool *added);

    QString valueKey(const QString &value) const;
    QString nameKey(const QString &name) const;
    // Whether the component needs a name of its own for the folder's sake: on a case-folding
    // destination, a sibling that differs from it only in case sorts before it.
    bool yieldsToSiblingLocked(const QString &folder, const QString &name);
    // Whether another item of the source folder would be stored under `candidate`.
    bool siblingTakesLocked(const QString &folder, const QString &component, const QString &candidate);
    bool valueTakenLocked(const QString &value) const;
    const QStringList &folderNamesLocked(const QString &folder);
    QString acceptableLocked(const QString &key, const QVariant &value) const;
    int takeLocked(const QVariantMap &mappings);
    void rekeyLocked();

    FolderLister _lister;
    mutable std::mutex _lock;
    Limits _limits;                     // guarded by _lock
    QHash<QString, QString> _mappings;  // source path -> destination path; guarded by _lock
    QHash<QString, QString> _values;    // valueKey(destination path) -> source path; guarded by _lock
    int _passDepth = 0;                 // guarded by _lock
    QHash<QString, QStringList> _folders; // source folders listed; guarded by _lock
    // Counts the changes of what a mapping depends on (limits, entries, a listing let go).
    quint64 _generation = 0; // guarded by _lock
    // What the last path's folders mapped to, while _generation stays what it was then.
    struct FolderMemo {
        quint64 generation = 0;
        QString folderText; // the path up to its last "/"
        MapState state;
    };
    std::optional<FolderMemo> _folderMemo; // guarded by _lock
};
