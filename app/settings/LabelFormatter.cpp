/*
 * Checks what is typed into the label fields and brings it to upper case. On an edit the QLineEdit
 * asks its validator, which passes the proposed text and the remembered selection start to the
 * shared formatter. The formatter accepts the edit, supplies a rewritten text or refuses it, and
 * the validator translates that into Qt's states.
 */
#include "app/settings/LabelFormatter.h"

#include "platform/ui/SystemSound.h"
#include "uikit/HVStaticMethods.h"

#include <QLineEdit>
#include <QPointer>
#include <QValidator>

namespace hvapp {

namespace {

// Works character by character and never lengthens the text: "ab#c" becomes "ABC".
QString rebuilt(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (LabelFormatter::isAllowed(c))
            out.append(c.toUpper());
    return out;
}

// A field's validator: the formatter's check of each edit, with the text and the selection start
// the field held before it (followed through the field's signals, which come after the check).
class LabelFieldValidator final : public QValidator {
public:
    LabelFieldValidator(LabelFormatter &formatter, QLineEdit *field)
        : QValidator(field), _formatter(&formatter), _field(field), _original(field->text()),
          _originalStart(field->cursorPosition())
    {
        const auto follow = [this] {
            if (!_field)
                return;
            _original = _field->text();
            // The selection start matters when typing over a selection. With "BC" selected in
            // "ABCD" and the cursor at 3, typing x gives "AxD" with the cursor at 2; measured from
            // 1 the inserted part is "x", but measured from 3 it would go unchecked.
            _originalStart = _field->hasSelectedText() ? _field->selectionStart() : _field->cursorPosition();
        };
        connect(field, &QLineEdit::textChanged, this, follow);
        connect(field, &QLineEdit::cursorPositionChanged, this, follow);
        connect(field, &QLineEdit::selectionChanged, this, follow);
    }

    State validate(QString &input, int &pos) const override
    {
        // Once the formatter is destroyed the QPointer is null and the field takes any text.
        if (!_formatter)
            return Acceptable;
        const LabelFormatter::Edit edit = _formatter->isPartialStringValid(input, pos, _original, _originalStart);
        switch (edit.result) {
        case LabelFormatter::Edit::Accept: return Acceptable;
        case LabelFormatter::Edit::Replace:
            // Both arguments are references, so writing to them changes what the field will hold;
            // Acceptable then lets the rewritten text in.
            input = edit.text;
            pos = edit.cursor;
            return Acceptable;
        case LabelFormatter::Edit::Reject: return Invalid;
        }
        return Invalid;
    }

private:
    QPointer<LabelFormatter> _formatter;
    QPointer<QLineEdit> _field;
    QString _original;
    int _originalStart = 0;
};

} // namespace

bool LabelFormatter::isAllowed(QChar c)
{
    const char16_t u = c.unicode();
    // Plain ASCII ranges, so accented letters are refused, which QChar::isLetter would let
    // through.
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
        return true;
    switch (u) {
    case '-': case '_': case ',': case '>': case '<': case '/': case '\\':
    case '+': case ' ': case '*': case '|': case '`': case '\'':
        return true;
    default: return false;
    }
}

int LabelFormatter::labelLength(const QString &pid)
{
    if (pid.isEmpty())
        return 0;
    const QVariant length = hvui::HVStaticMethods::availableLabelCharactersByPID(pid);
    // An invalid or negative answer becomes 0, so no label text fits.
    return length.isValid() ? std::max(0, length.toInt()) : 0;
}

LabelFormatter::Edit LabelFormatter::isPartialStringValid(const QString &proposed, int proposedStart, const QString &original,
                                                          int originalStart) const
{
    (void)original;
    Edit edit;
    edit.text = proposed;
    // Clearing the field is accepted before any length check, even where the length is 0.
    if (proposed.isEmpty())
        return edit;
    if (proposedStart > originalStart) {
        const QString inserted = proposed.mid(originalStart, proposedStart - originalStart);
        for (const QChar c : inserted)
            if (!isAllowed(c)) {
                platform::ui::SystemSound::play(QString());
                edit.result = Edit::Reject;
                edit.error = QStringLiteral("Invalid characters in registration key");
                return edit;
            }
    }
    // Deletions skip the check above but still come here: backspace at the end of "A#BC" proposes
    // "A#B" with the cursor at 3, which is rebuilt as "AB", and the clamp below moves the cursor
    // to 2.
    const QString text = rebuilt(proposed);
    if (text.size() > labelLength()) {
        platform::ui::SystemSound::play(QString());
        edit.result = Edit::Reject;
        edit.error = QStringLiteral("Label too long");
        return edit;
    }
    edit.result = text == proposed ? Edit::Accept : Edit::Replace;
    edit.text = text;
    edit.cursor = std::clamp(proposedStart, 0, int(text.size()));
    return edit;
}

// Filters before cutting, so dropped characters do not use up the length.
QString LabelFormatter::fitted(const QString &text) const { return rebuilt(text).left(labelLength()); }

void LabelFormatter::attach(QLineEdit *field)
{
    // The validator's parent is the field, which deletes it; a null field is ignored.
    if (field)
        field->setValidator(new LabelFieldValidator(*this, field));
}

} // namespace hvapp
