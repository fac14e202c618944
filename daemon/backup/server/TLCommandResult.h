#pragma once

#include <QString>
#include <QVariant>

// What a command answers: a value (plain Qt values, as the bus codec carries them; nothing for a
// one-way command) or an error named as the bus names errors, with a message for the caller.
class TLCommandResult {
public:
    static TLCommandResult value(QVariant value) { return TLCommandResult(std::move(value), {}, {}); }
    // The answer of a one-way command.
    static TLCommandResult none() { return TLCommandResult({}, {}, {}); }
    static TLCommandResult error(QString name, QString message)
    {
        return TLCommandResult({}, std::move(name), std::move(message));
    }

    bool isError() const { return !_errorName.isEmpty(); }
    const QVariant &value() const { return _value; }
    const QString &errorName() const { return _errorName; }
    const QString &errorMessage() const { return _errorMessage; }

private:
    TLCommandResult(QVariant value, QString errorName, QString errorMessage)
        : _value(std::move(value)), _errorName(std::move(errorName)), _errorMessage(std::move(errorMessage))
    {
    }

    QVariant _value;
    QString _errorName;
    QString _errorMessage;
};
