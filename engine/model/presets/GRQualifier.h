#pragma once

#include <QString>

#include <memory>

class TLBackupFilterItem;

// A parsed qualifier: a condition over the properties of a TLBackupFilterItem, written in the
// small language described in docs/qualifiers.md (key paths such as `name`, `fileSize` or
// `node.parent.name`, comparisons of text and numbers, "like" with the wildcards * and ?, its
// case-insensitive form "like[c]", AND, OR, NOT, parentheses and four-character codes #'TEXT').
//
// Everything is checked when the format is parsed: the syntax, every key path against the
// keys the judged item offers, and the kinds on both sides of each comparison. A format that
// fails any check raises kTLInvalidParameterException whose reason names the format, the
// character position and what is wrong; a parsed qualifier never fails to evaluate.
//
// Immutable once parsed: any number of threads may evaluate one qualifier at once.
class GRQualifier {
public:
    // Parses the format; raises kTLInvalidParameterException ("Malformed qualifier ...") when
    // it cannot. Never null.
    static std::shared_ptr<const GRQualifier> qualifierWithQualifierFormat(const QString &format);
    ~GRQualifier();

    // Whether the condition holds for the item.
    bool evaluateWithObject(const TLBackupFilterItem &item) const;
    const QString &qualifierFormat() const { return _format; }

    struct Node; // the parsed expression (GRQualifier.cpp)

private:
    GRQualifier(QString format, std::unique_ptr<const Node> root);

    QString _format;
    std::unique_ptr<const Node> _root;
};
