#pragma once

#include <QString>

class TLCoder;

// What every object that travels in a coder form implements: value objects (TLInfoObject) and
// selection filters. A class that can be rebuilt from its form also has a constructor taking
// `TLCoder &` and registers itself with TLClassRegistry (see TL_REGISTER_CODING_CLASS).
class TLCoding {
public:
    virtual ~TLCoding() = default;

    // The registered class name that tags the coder form; must equal the name the class is
    // registered under.
    virtual QString className() const = 0;
    // Writes the object's fields, the superclass's part first.
    virtual void encodeWithCoder(TLCoder &coder) const = 0;

protected:
    TLCoding() = default;
    TLCoding(const TLCoding &) = default;
    TLCoding &operator=(const TLCoding &) = default;
};
