#pragma once

#include <QVariantList>

#include <type_traits>

// The array extension of the value objects: the dictionary forms of a list of objects. A
// namespace of free functions over any range whose elements answer toDictionary(bool): value
// objects, filters, or pointers to them (raw, unique or shared; null pointers are skipped).
// Thread-safe as far as the elements are.
namespace NSCatArray {

namespace detail {
template <class E>
const auto &element(const E &e)
{
    if constexpr (std::is_pointer_v<E> || requires { e.get(); })
        return *e;
    else
        return e;
}
template <class E>
bool present(const E &e)
{
    if constexpr (std::is_pointer_v<E> || requires { e.get(); })
        return static_cast<bool>(e);
    else
        return true;
}
} // namespace detail

// A new list holding, in order, each element's toDictionary(mask).
template <class Range>
QVariantList toDictionary(const Range &objects, bool mask)
{
    QVariantList out;
    for (const auto &e : objects) {
        if (detail::present(e))
            out.append(QVariant(detail::element(e).toDictionary(mask)));
    }
    return out;
}

} // namespace NSCatArray
