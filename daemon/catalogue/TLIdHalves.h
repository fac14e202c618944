#pragma once

#include <QVariant>

// A 64-bit identifier is stored in two unsigned 32-bit columns: Lo holds bits 0 to 31, Hi bits
// 32 to 63. These give the bound values for the two columns.
namespace TLIdHalves {

inline QVariant low(quint64 id)
{
    return QVariant(static_cast<quint32>(id));
}

inline QVariant high(quint64 id)
{
    return QVariant(static_cast<quint32>(id >> 32));
}

} // namespace TLIdHalves
