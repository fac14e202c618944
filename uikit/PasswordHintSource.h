#pragma once

#include <QString>

namespace hvui {

// What the dialog asks for a drive's stored password hint; the application's drive client answers
// it. `hint` is replaced by the hint when the drive has one and left as it was otherwise.
class PasswordHintSource {
public:
    virtual ~PasswordHintSource() = default;
    virtual int GetPasswordHintforBSDName(const QString &bsdName, QString &hint) = 0;
};

} // namespace hvui
