/*
 * Joins coloured text runs, in order, into one HTML paragraph or one plain string.
 */
#include "uikit/AttributedText.h"

namespace hvui {

QString attributedTextToRichText(const AttributedText &runs)
{
    QString html = QStringLiteral("<p style=\"white-space:pre-wrap; margin:0\">");
    for (const TextRun &run : runs) {
        QString escaped = run.text.toHtmlEscaped();
        // This must follow the escaping, which would otherwise turn the tag itself into visible
        // text.
        escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        // The two-argument arg() fills both places in one pass, so a "%1" inside the run's text
        // stays as typed.
        if (run.colour.isValid())
            html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(run.colour.name(QColor::HexRgb), escaped);
        else
            html += escaped;
    }
    return html + QStringLiteral("</p>");
}

QString attributedTextToPlainText(const AttributedText &runs)
{
    QString text;
    for (const TextRun &run : runs)
        text += run.text;
    return text;
}

} // namespace hvui
