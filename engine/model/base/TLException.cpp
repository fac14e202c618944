/*
 * Builds, raises and reads back the engine's exception. The raise functions all end in the
 * constructor, which renders the what() text once; the reading side turns any caught exception
 * into a log line or an error record. Code holding only an exception_ptr has it rethrown here, so
 * that the catch clauses can sort it by type.
 */
#include "engine/model/base/TLException.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

// The what() bytes are made here because what() is noexcept and hands out a pointer into them. The
// test is for a null reason, not an empty one: null gives "Name", an empty string gives "Name: ".
TLException::TLException(const QString &name, const QString &reason, const QVariantMap &userInfo)
    : _name(name), _reason(reason), _userInfo(userInfo),
      _what((reason.isNull() ? name : name + QStringLiteral(": ") + reason).toUtf8())
{
}

void TLException::raiseFormatArguments(const QString &name, const QString &format,
                                       const QList<TLFormat::Argument> &arguments)
{
    throw TLException(name, format.isNull() ? QString() : TLFormat::formatArguments(format, arguments));
}

void TLException::raiseErrInfoReason(const QString &name, const std::optional<TLErrorInfo> &errorInfo,
                                     const QString &reason)
{
    QVariantMap userInfo;
    if (errorInfo)
        userInfo.insert(TLErrorInfoKey, QVariant::fromValue(*errorInfo));
    throw TLException(name, reason, userInfo);
}

std::optional<TLErrorInfo> TLException::errorInfo() const
{
    const QVariant value = _userInfo.value(TLErrorInfoKey);
    // The type must match exactly, so nothing is converted. A missing key yields an invalid
    // QVariant, which fails this test too.
    if (value.metaType() != QMetaType::fromType<TLErrorInfo>())
        return std::nullopt;
    return value.value<TLErrorInfo>();
}

namespace {

QString typeName(const std::type_info &type)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter. When it
    // fails, the mangled name is used.
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                       std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
}

QString caught(const QString &context, const QString &name, const QString &reason)
{
    return TLFormat::format(QStringLiteral("%@ Exception name:%@ reason:%@"), context, name, reason);
}

} // namespace

QString TLException::caughtText(const std::exception &e, const QString &context)
{
    // Must come before the general case: what() of a TLException already includes the name, which
    // would then be logged twice.
    if (const auto *tl = dynamic_cast<const TLException *>(&e))
        return caught(context, tl->name(), tl->reason());
    return caught(context, typeName(typeid(e)), QString::fromUtf8(e.what()));
}

QString TLException::caughtText(std::exception_ptr e, const QString &context)
{
    // Rethrowing a null exception_ptr is undefined, so it is answered first.
    if (!e)
        return caught(context, QStringLiteral("unknown exception"), QString());
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return caughtText(ex, context);
    } catch (...) {
        return caught(context, QStringLiteral("unknown exception"), QString());
    }
}

TLErrorInfo TLException::errorInfoForCaught(std::exception_ptr e, const QString &path, const QString &message)
{
    if (e) {
        try {
            std::rethrow_exception(e);
        } catch (const TLException &tl) {
            // A TLException without a record leaves the handler and, like any other exception,
            // reaches the fallback below.
            if (std::optional<TLErrorInfo> record = tl.errorInfo())
                return *record;
        } catch (...) {
        }
    }
    return TLErrorInfo::errorInfoWithPath(path, message);
}
