#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <concepts>
#include <cstdint>

// printf-style formatting with the object placeholder "%@", for exception reasons and log
// texts. Numbers are always written in the C locale ("3.5", never "3,5"), whatever the
// process locale.
//
// Supported: "%@" (any argument: strings as they are, numbers in decimal, other QVariant values
// as their description text), "%%", and the printf conversions d i u o x X c C s S f F e E g G
// a A p with flags "-+ #0", width and precision (digits or "*") and any length modifier
// (hh h l ll q L z j t; the argument's own type decides the width). Arguments are type-safe:
// a number given for "%s" prints in decimal, a string given for "%d" prints as it is. A
// conversion without an argument left is written as it stands in the format, and surplus
// arguments are ignored, so a mismatched format never fails. Pure, thread-safe.
class TLFormat {
public:
    class Argument {
    public:
        Argument(const QString &s) : _kind(Kind::String), _string(s) {}
        Argument(QLatin1StringView s) : _kind(Kind::String), _string(s) {}
        // UTF-8 text; a null pointer prints "(null)".
        Argument(const char *utf8)
            : _kind(Kind::String), _string(utf8 ? QString::fromUtf8(utf8) : QStringLiteral("(null)")) {}
        Argument(const QVariant &v) : _kind(Kind::Variant), _variant(v) {}
        Argument(bool b) : _kind(Kind::Signed), _signed(b ? 1 : 0), _bits(8) {}
        template <std::signed_integral T>
        Argument(T v) : _kind(Kind::Signed), _signed(v), _bits(8 * sizeof(T)) {}
        template <std::unsigned_integral T>
            requires(!std::same_as<T, bool>)
        Argument(T v) : _kind(Kind::Unsigned), _unsigned(v), _bits(8 * sizeof(T)) {}
        template <std::floating_point T>
        Argument(T v) : _kind(Kind::Floating), _double(static_cast<double>(v)) {}
        Argument(const void *p) : _kind(Kind::Pointer), _unsigned(reinterpret_cast<std::uintptr_t>(p)), _bits(64) {}

    private:
        friend class TLFormat;
        friend class TLFormatPrivate;
        enum class Kind { String, Variant, Signed, Unsigned, Floating, Pointer };
        Kind _kind;
        QString _string;
        QVariant _variant;
        std::int64_t _signed = 0;
        std::uint64_t _unsigned = 0;
        double _double = 0.0;
        int _bits = 64;
    };

    template <class... Args>
    static QString format(const QString &format, const Args &...args)
    {
        return formatArguments(format, QList<Argument>{Argument(args)...});
    }
    // The same with an argument list (the stand-in for a va_list).
    static QString formatArguments(const QString &format, const QList<Argument> &arguments);
};
