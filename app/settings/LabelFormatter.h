#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

namespace hvapp {

// The label fields' input check: the characters and the length a drive's label display can show.
// Allowed are the letters (kept in upper case), the digits and - _ , > < / \ + space * | ` and the
// apostrophe; the length is the model's (12 for the models with a display, 0 for all others, an
// unknown or missing product id 0). One formatter serves both label fields of a window: `attach`
// gives each field a validator that asks it. A refused edit beeps (the platform beep, SystemSound
// with no name) and leaves the field as it was. Main thread only.
class LabelFormatter final : public QObject {
    Q_OBJECT
public:
    explicit LabelFormatter(QObject *parent = nullptr) : QObject(parent) {}

    static bool isAllowed(QChar c);
    // The display's length for a product id (0 when the model has none or is unknown).
    static int labelLength(const QString &pid);

    QString fPid() const { return _fPid; }
    // The product id whose length applies; an empty one clears it.
    void setFPid(const QString &pid) { _fPid = pid; }
    int labelLength() const { return labelLength(_fPid); }

    // The check of one edit. `proposed` and `proposedStart` (the insertion point after the edit)
    // are what the field would hold; `original` and `originalStart` (the start of the selection
    // before the edit) what it held. Characters were inserted when the insertion point moved
    // forward: the inserted part must hold only allowed characters. The text is then rebuilt from
    // its runs of allowed characters in upper case (a character outside the set that was already
    // there is dropped) and must fit the length.
    struct Edit {
        enum Result { Accept, Replace, Reject } result = Accept;
        QString text;    // the field's text after the edit (the rebuilt one for Replace)
        int cursor = 0;  // the insertion point for Replace
        QString error;   // "Invalid characters in registration key", "Label too long" or empty
    };
    Edit isPartialStringValid(const QString &proposed, int proposedStart, const QString &original, int originalStart) const;

    // The text rebuilt and cut to the length: what the application may put into a field.
    QString fitted(const QString &text) const;

    // The field checked by this formatter from now on (its validator, owned by the field).
    void attach(QLineEdit *field);

private:
    QString _fPid;
};

} // namespace hvapp
