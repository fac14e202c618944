#pragma once

#include <QtGlobal>

// A counter that can be changed in place: the depth-first tree walk keeps one per level, the
// index of the child being visited. A value type; not thread-safe.
class TLMutableUnsignedLongNumber {
public:
    TLMutableUnsignedLongNumber() = default;
    static TLMutableUnsignedLongNumber number() { return TLMutableUnsignedLongNumber(); }

    quint32 value() const { return _value; }
    void setValue(quint32 value) { _value = value; }
    // Adds one (wrapping at 2^32, which no folder's child count reaches).
    void inc() { ++_value; }

private:
    quint32 _value = 0;
};
