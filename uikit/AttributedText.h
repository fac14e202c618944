#pragma once

#include <QColor>
#include <QList>
#include <QString>

namespace hvui {

// A line of text in runs, each with its own colour (an invalid colour: the label's own).
struct TextRun {
    QString text;
    QColor colour;
    friend bool operator==(const TextRun &, const TextRun &) = default;
};
using AttributedText = QList<TextRun>;

// The runs as a label's rich text: each run's text escaped (markup in it shows as typed), blanks
// and line breaks kept.
QString attributedTextToRichText(const AttributedText &runs);
// The runs' texts joined.
QString attributedTextToPlainText(const AttributedText &runs);

} // namespace hvui
