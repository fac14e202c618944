#pragma once

#include "engine/model/base/TLInfoObject.h"

#include <QDateTime>
#include <QMetaType>
#include <QStringList>

#include <concepts>

// Dictionary keys (also the keyed coder's keys).
inline constexpr QLatin1StringView ERRORINFO_TIMESTAMP{"Timestamp"};
inline constexpr QLatin1StringView ERRORINFO_MESSAGE{"Message"};
inline constexpr QLatin1StringView ERRORINFO_ARGS{"Args"};
inline constexpr QLatin1StringView ERRORINFO_PATH{"Path"};

// The time-stamped record of one failure: the file concerned, a fixed English message that
// may hold "%@" placeholders, and one string argument per placeholder. Raisers attach it to a
// TLException (see there); catchers keep it with the item that failed. It crosses processes
// in notifications, is stored as a property list with failed transfers, and the application
// shows its file name, time and expanded message.
//
// Dictionary form, on top of "id": "Timestamp" (date), "Message" (string), "Args" (array of
// strings), "Path" (string); an empty field leaves its key out. Args is written whenever it
// was set, even when empty, as the message constructors always set it. Nothing is masked.
// Coder form: "id", then timestamp, message, args, path.
//
// A value type; copy() carries timestamp, message, arguments and path but not the
// identifier. Not thread-safe: one record per thread, copies for the others.
class TLErrorInfo : public TLInfoObject {
public:
    // An empty record stamped now.
    TLErrorInfo();
    // From the dictionary form; the timestamp is the dictionary's (none when it has none).
    explicit TLErrorInfo(const QVariantMap &dictionary);
    explicit TLErrorInfo(TLCoder &coder);

    static TLErrorInfo errorInfo() { return TLErrorInfo(); }
    static TLErrorInfo errorInfoWithDictionary(const QVariantMap &dictionary) { return TLErrorInfo(dictionary); }
    // The form every raiser uses: the path of the file concerned, the message, and one string
    // for each "%@" of the message, in order. Stamped now.
    template <class... Strings>
        requires(std::convertible_to<const Strings &, QString> && ...)
    static TLErrorInfo errorInfoWithPath(const QString &path, const QString &message, const Strings &...args)
    {
        TLErrorInfo info = errorInfoWithMessageArgs(message, QStringList{QString(args)...});
        info.setPath(path);
        return info;
    }
    // The same without a path.
    template <class... Strings>
        requires(std::convertible_to<const Strings &, QString> && ...)
    static TLErrorInfo errorInfoWithMessage(const QString &message, const Strings &...args)
    {
        return errorInfoWithMessageArgs(message, QStringList{QString(args)...});
    }
    // The common core: keeps the message and takes one argument for each "%@" in it, in
    // order (nothing else in the message is interpreted). Arguments beyond the placeholders
    // are not kept; with fewer arguments than placeholders, only those given are kept.
    static TLErrorInfo errorInfoWithMessageArgs(const QString &message, const QStringList &args);

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLInfoObject> copy() const override;

    QDateTime timestamp() const { return _timestamp; }
    QString message() const { return _message; }
    QStringList args() const { return _args; }
    QString path() const { return _path; }
    void setTimestamp(const QDateTime &timestamp);
    void setMessage(const QString &message) { _message = message; }
    void setArgs(const QStringList &args);
    void setPath(const QString &path) { _path = path; }

    // Last component of the path, and the path without it.
    QString fileName() const;
    QString filePath() const;

    // The message with each "%@" replaced by the next argument. Derived from the current
    // message and arguments at every call; never stored, coded or copied. A placeholder
    // without an argument is left as "%@".
    QString expandedMessage() const;

private:
    QDateTime _timestamp; // UTC
    QString _message;
    QStringList _args;
    bool _hasArgs = false; // Args was set (written to the dictionary even when empty)
    QString _path;
};

Q_DECLARE_METATYPE(TLErrorInfo)
