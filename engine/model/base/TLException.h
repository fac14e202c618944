#pragma once

#include "engine/model/base/TLErrorInfo.h"
#include "platform/core/TLFormat.h"
#include "platform/core/Logger.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <optional>

// Key of the error record in an exception's user information.
inline constexpr QLatin1StringView TLErrorInfoKey{"ErrorInfo"};

// Exception names the engine and the daemon raise. Components also raise names of their own,
// each the component's class name followed by "Exception".
inline constexpr QLatin1StringView kTLSetFileAttributesException{"TLSetFileAttributesException"};
inline constexpr QLatin1StringView kTLUnableToCreateFolder{"TLUnableToCreateFolder"};
inline constexpr QLatin1StringView kTLCopyFailedException{"TLCopyFailedException"};
inline constexpr QLatin1StringView kTLDestinationDoesnExistException{"TLDestinationDoesnExistException"};
inline constexpr QLatin1StringView kTLFileModifiedException{"TLFileModifiedException"};
inline constexpr QLatin1StringView kTLUnlockFailedException{"TLUnlockFailedException"};
inline constexpr QLatin1StringView kTLDeleteFailedException{"TLDeleteFailedException"};
inline constexpr QLatin1StringView kTLRenameFailedException{"TLRenameFailedException"};
inline constexpr QLatin1StringView kTLDestinationFolderDoesntExistException{"TLDestinationFolderDoesntExistException"};
inline constexpr QLatin1StringView kTLSourceFileDoesntExistException{"TLSourceFileDoesntExistException"};
inline constexpr QLatin1StringView kTLFilePathTooLargeException{"TLFilePathTooLargeException"};
inline constexpr QLatin1StringView kTLFileNameTooLargeException{"TLFileNameTooLargeException"};
inline constexpr QLatin1StringView kTLFileSizeTooLargeException{"TLFileSizeTooLargeException"};
inline constexpr QLatin1StringView kTLFileAlreadyExistsException{"TLFileAlreadyExistsException"};
inline constexpr QLatin1StringView kTLMetadataFileUpdateException{"TLMetadataFileUpdateException"};
inline constexpr QLatin1StringView kTLUpdateTableStructureException{"TLUpdateTableStructureException"};
inline constexpr QLatin1StringView kTLUpdateInTableException{"TLUpdateInTableException"};
inline constexpr QLatin1StringView kTLUnableToUpdateTableException{"TLUnableToUpdateTableException"};
inline constexpr QLatin1StringView kTLUnableToCreateTableException{"TLUnableToCreateTableException"};
inline constexpr QLatin1StringView kTLInternalException{"TLInternalException"};
inline constexpr QLatin1StringView kTLAbortedException{"TLAbortedException"};
inline constexpr QLatin1StringView kTLKeychainAPIException{"TLKeychainAPIException"};
inline constexpr QLatin1StringView kTLRemoveFromKeychainException{"TLRemoveFromKeychainException"};
inline constexpr QLatin1StringView kTLFetchFromKeychainException{"TLFetchFromKeychainException"};
inline constexpr QLatin1StringView kTLAddToKeychainException{"TLAddToKeychainException"};
inline constexpr QLatin1StringView kTLUnlockKeychainException{"TLUnlockKeychainException"};
inline constexpr QLatin1StringView kTLLockKeychainException{"TLLockKeychainException"};
inline constexpr QLatin1StringView kTLOpenKeychainException{"TLOpenKeychainException"};
inline constexpr QLatin1StringView kTLCreateKeychainException{"TLCreateKeychainException"};
inline constexpr QLatin1StringView kAppleDoubleExceptionName{"AppleDouble Exception"};
inline constexpr QLatin1StringView kFSWatcherPluginSetupException{"FSWatcherPluginSetupException"};
// Raised by TL_PARAMETER_ASSERT: a caller passed an argument that breaks the contract.
inline constexpr QLatin1StringView kTLInvalidParameterException{"TLInvalidParameterException"};

// The engine's exception: a name, a reason for the log (may be absent), and user information
// that, when the failure concerns a file, holds a TLErrorInfo under TLErrorInfoKey and nothing
// else.
//
// The convention every component follows:
//  1. A failure on a particular file: build the record with TLErrorInfo::errorInfoWithPath()
//     and raise with raiseErrInfoReason(name, record, reason), the reason carrying the
//     details for the log (system code, paths).
//  2. An internal failure with nothing to tell the user about a file: raiseFormat(name,
//     format, args...), no record.
//  3. A caller that handles failures catches everything, logs it with TL_LOG_CAUGHT()
//     ("Exception caught. Exception name:<name> reason:<reason>" at error level), takes the
//     record from errorInfo() (or makes one with a fixed text of its own when the failure
//     concerns a file; errorInfoForCaught() does both), keeps it with the failed item or turns it into a state or flag, and
//     goes on with the next item without raising again.
//
// Immutable once thrown; safe to read from any thread.
class TLException : public std::exception {
public:
    // A null reason means "no reason".
    TLException(const QString &name, const QString &reason, const QVariantMap &userInfo = {});

    static TLException exceptionWithName(const QString &name, const QString &reason, const QVariantMap &userInfo)
    {
        return TLException(name, reason, userInfo);
    }

    // Raises `name` with the formatted reason (TLFormat); a null format raises with no reason.
    template <class... Args>
    [[noreturn]] static void raiseFormat(const QString &name, const QString &format, const Args &...args)
    {
        raiseFormatArguments(name, format, QList<TLFormat::Argument>{TLFormat::Argument(args)...});
    }
    [[noreturn]] static void raiseFormatArguments(const QString &name, const QString &format,
                                                  const QList<TLFormat::Argument> &arguments);
    // Raises `name` whose user information holds the record under TLErrorInfoKey (empty user
    // information when there is no record).
    [[noreturn]] static void raiseErrInfoReason(const QString &name, const std::optional<TLErrorInfo> &errorInfo,
                                                const QString &reason);
    [[noreturn]] static void raiseErrInfo(const QString &name, const std::optional<TLErrorInfo> &errorInfo)
    {
        raiseErrInfoReason(name, errorInfo, QString());
    }

    QString name() const { return _name; }
    QString reason() const { return _reason; }
    QVariantMap userInfo() const { return _userInfo; }
    // The record under TLErrorInfoKey, when the user information holds one.
    std::optional<TLErrorInfo> errorInfo() const;

    // "<name>: <reason>" in UTF-8.
    const char *what() const noexcept override { return _what.constData(); }

    // The log text of a caught exception: "<context> Exception name:<name> reason:<reason>".
    // A TLException gives its name and reason; another std::exception its type name and
    // what(); anything else "unknown exception" and an empty reason.
    static QString caughtText(const std::exception &e, const QString &context = QStringLiteral("Exception caught."));
    static QString caughtText(std::exception_ptr e, const QString &context = QStringLiteral("Exception caught."));
    // Step 3 of the convention: the record a caught exception carries, or, when it carries
    // none, a new record for `path` with the catcher's own fixed message.
    static TLErrorInfo errorInfoForCaught(std::exception_ptr e, const QString &path, const QString &message);

private:
    QString _name;
    QString _reason;
    QVariantMap _userInfo;
    QByteArray _what;
};

// Inside a catch block: logs the exception being handled at error level, in the caller's name.
#define TL_LOG_CAUGHT() KLOG_ERROR(TLException::caughtText(std::current_exception()))
#define TL_LOG_CAUGHT_CONTEXT(context) KLOG_ERROR(TLException::caughtText(std::current_exception(), (context)))

// Checks an argument: when the condition is false, raises kTLInvalidParameterException with
// the reason "Invalid parameter not satisfying: <condition as written>". The second form
// names the condition in words of the caller's choosing (e.g. "fileName != nil").
#define TL_PARAMETER_ASSERT(condition) TL_PARAMETER_ASSERT_TEXT(condition, #condition)
#define TL_PARAMETER_ASSERT_TEXT(condition, text)                                                  \
    do {                                                                                           \
        if (!(condition))                                                                          \
            TLException::raiseFormat(kTLInvalidParameterException,                                 \
                                     QStringLiteral("Invalid parameter not satisfying: %s"), text); \
    } while (0)
