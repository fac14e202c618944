/*
 * Turns a textual condition on a file item into a tree of nodes and evaluates that tree against
 * items. QualifierParser reads the text once by recursive descent. It checks key names, key paths
 * and the kinds of both sides of each comparison, and raises on anything malformed. Evaluation
 * relies on those checks: it resolves key paths on the item and compares the values without
 * testing kinds again. A new key or operator therefore has to be added in the parser's tables and
 * in the evaluating switch together.
 */
#include "engine/model/presets/GRQualifier.h"

#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLBackupFilterItem.h"
#include "engine/model/presets/TLQuickPickNode.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

namespace {

// There is no separate kind for truth values or four-character codes. Both are numbers, so isFile
// can be compared with 1 as well as with YES.
enum class ValueKind { Text, Number };

// A value met while evaluating: text, or a number kept as an integer while it is one.
struct QualifierValue {
    // The kind decides whether text counts, and for a number isReal decides between integer and
    // real. The fields not chosen keep their defaults and mean nothing.
    ValueKind kind = ValueKind::Number;
    QString text;
    bool isReal = false;
    qint64 integer = 0;
    double real = 0;
};

// The keys of the judged item and of the path nodes reached through `node`.
enum class QualifierKey {
    // The item and the node have separate entries for the same word, because "parent" on an item
    // gives text while "parent" on a node leads to another node.
    Name, Parent, IsFile, MacAttributes, Uid, Gid, POSIXPermissions, FileType, CreatorCode, FileSize, FullPath,
    TypeCode, Node, // on the item
    NodeName, NodeParent, NodePath // on a node
};

struct KeySpelling {
    const char *spelling;
    QualifierKey key;
};

// Spellings are matched with their exact case, so "POSIXpermissions" is a key and
// "posixPermissions" is not.
constexpr KeySpelling kItemKeys[] = {
    {"name", QualifierKey::Name},         {"parent", QualifierKey::Parent},
    {"isFile", QualifierKey::IsFile},     {"macAttributes", QualifierKey::MacAttributes},
    {"uid", QualifierKey::Uid},           {"gid", QualifierKey::Gid},
    {"POSIXpermissions", QualifierKey::POSIXPermissions}, {"fileType", QualifierKey::FileType},
    {"creatorCode", QualifierKey::CreatorCode}, {"fileSize", QualifierKey::FileSize},
    {"fullPath", QualifierKey::FullPath}, {"typeCode", QualifierKey::TypeCode},
    {"node", QualifierKey::Node},
};
// These are looked up only after "node" or a node's "parent", so "node.parent.name" is valid and
// "parent.name" is not.
constexpr KeySpelling kNodeKeys[] = {
    {"name", QualifierKey::NodeName}, {"parent", QualifierKey::NodeParent}, {"path", QualifierKey::NodePath}};

enum class CompareOp { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, Like, LikeIgnoringCase };

// One side of a comparison: a constant, or a key path walked from the item.
struct Operand {
    // Either the constant or the key path is in use, as this flag tells. The kind is filled in for
    // both, so the two sides can be checked against each other before there is an item.
    bool isKeyPath = false;
    QualifierValue constant;
    std::vector<QualifierKey> keyPath;
    ValueKind kind = ValueKind::Number;
};

QualifierValue numberValue(qint64 number)
{
    QualifierValue value;
    value.integer = number;
    return value;
}

QualifierValue textValue(QString text)
{
    QualifierValue value;
    value.kind = ValueKind::Text;
    value.text = std::move(text);
    return value;
}

// The value of a key path on the item; the path was checked when it was parsed, so every
// step but the last reaches a node and the last one a value.
QualifierValue resolve(const std::vector<QualifierKey> &keyPath, const TLBackupFilterItem &item)
{
    // The node stays empty until the key Node fills it. The parser lets node keys appear only
    // after that one, so they do not read the empty node.
    TLQuickPickNode node;
    for (const QualifierKey key : keyPath) {
        switch (key) {
        case QualifierKey::Name: return textValue(item.name());
        case QualifierKey::Parent: return textValue(item.parent());
        case QualifierKey::IsFile: return numberValue(item.isFile() ? 1 : 0);
        case QualifierKey::MacAttributes: return numberValue(item.macAttributes());
        case QualifierKey::Uid: return numberValue(item.uid());
        case QualifierKey::Gid: return numberValue(item.gid());
        case QualifierKey::POSIXPermissions: return numberValue(item.POSIXpermissions());
        case QualifierKey::FileType: return numberValue(item.fileType());
        case QualifierKey::CreatorCode: return numberValue(item.creatorCode());
        case QualifierKey::FileSize:
            // A size above the signed range is held at INT64_MAX. Converted directly it would turn
            // negative, and "fileSize > 0" would be false for it.
            return numberValue(static_cast<qint64>(std::min<quint64>(item.fileSize(), quint64(INT64_MAX))));
        case QualifierKey::FullPath: return textValue(item.fullPath());
        case QualifierKey::TypeCode: return numberValue(TLBackupFilterItemQuickPicks::typeCode(item));
        // The break leaves only the switch, and the loop goes on with the next key of the path on
        // this node.
        case QualifierKey::Node: node = TLBackupFilterItemQuickPicks::node(item); break;
        case QualifierKey::NodeName: return textValue(node.name());
        case QualifierKey::NodeParent: node = node.parent(); break;
        case QualifierKey::NodePath: return textValue(node.path());
        }
    }
    return textValue(node.path()); // a path ending on a node stands for the node's path
}

// "*" matches any run of characters, "?" any one; everything else itself.
bool likeMatches(QStringView text, QStringView pattern)
{
    // One pass that remembers only the latest star. For "abcbd" against "a*bd", the star first
    // matches nothing and "b" fits, but "c" is not "d". The run then grows to "b" and to "bc",
    // after which "bd" fits the rest.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        // A star in the pattern is kept out of the literal comparison. Otherwise a star in the
        // text would use it up as an ordinary character, and "*" would no longer match "*x".
        if (p < pattern.size() && (pattern[p] == u'?' || (pattern[p] != u'*' && pattern[p] == text[t]))) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            // The star is tried with an empty run first. Both places are noted so that a later
            // mismatch can return here.
            starP = p++;
            starT = t;
        } else if (starP >= 0) {
            // On a mismatch the run takes one more character and the pattern restarts behind the
            // star. Earlier stars need no second try, since their shortest fit already leaves the
            // most text for the rest.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up, and stars left in the pattern can match nothing, so "ab" fits "ab**".
    // Any other remaining character means no match.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

// -1, 0 or 1; both values of the same kind (checked when parsed).
int compareValues(const QualifierValue &a, const QualifierValue &b)
{
    // Text is ordered by character code, not by language rules, so capital "Z" comes before small
    // "a".
    if (a.kind == ValueKind::Text)
        return a.text < b.text ? -1 : (a.text == b.text ? 0 : 1);
    // Two integers are compared as integers to stay exact. As doubles, 9007199254740993 and
    // 9007199254740992 would be equal.
    if (!a.isReal && !b.isReal)
        return a.integer < b.integer ? -1 : (a.integer == b.integer ? 0 : 1);
    // With at least one real, both sides become doubles. The parser accepts only finite reals, so
    // there is no NaN to fall through to the last result.
    const double x = a.isReal ? a.real : double(a.integer);
    const double y = b.isReal ? b.real : double(b.integer);
    return x < y ? -1 : (x == y ? 0 : 1);
}

} // namespace

// One step of the condition. And and Or use both children, Not uses only left and has a null
// right, Compare uses op with a and b, and Constant uses the flag. A node owns its children, so
// releasing the root releases the tree.
struct GRQualifier::Node {
    enum class Kind { And, Or, Not, Compare, Constant } kind = Kind::Constant;
    std::unique_ptr<const Node> left;
    std::unique_ptr<const Node> right;
    CompareOp op = CompareOp::Equal;
    Operand a;
    Operand b;
    bool constant = false;

    bool evaluate(const TLBackupFilterItem &item) const
    {
        switch (kind) {
        // The right side is not evaluated when the left already decides the result, which spares
        // resolving its key paths.
        case Kind::And: return left->evaluate(item) && right->evaluate(item);
        case Kind::Or: return left->evaluate(item) || right->evaluate(item);
        case Kind::Not: return !left->evaluate(item);
        case Kind::Constant: return constant;
        case Kind::Compare: break;
        }
        const QualifierValue x = a.isKeyPath ? resolve(a.keyPath, item) : a.constant;
        const QualifierValue y = b.isKeyPath ? resolve(b.keyPath, item) : b.constant;
        switch (op) {
        case CompareOp::Equal: return compareValues(x, y) == 0;
        case CompareOp::NotEqual: return compareValues(x, y) != 0;
        case CompareOp::Less: return compareValues(x, y) < 0;
        case CompareOp::LessOrEqual: return compareValues(x, y) <= 0;
        case CompareOp::Greater: return compareValues(x, y) > 0;
        case CompareOp::GreaterOrEqual: return compareValues(x, y) >= 0;
        // Only the text is read here. That is enough because the parser refuses "like" unless both
        // sides are text.
        case CompareOp::Like: return likeMatches(x.text, y.text);
        // Both sides are folded, as the pattern may hold capitals too: "*.TXT" then matches
        // "notes.txt".
        case CompareOp::LikeIgnoringCase: return likeMatches(x.text.toCaseFolded(), y.text.toCaseFolded());
        }
        return false;
    }
};

namespace {

using QualifierNode = GRQualifier::Node;

// Recursive descent over the format, one character position at a time; every failure raises
// with the position where it was found.
class QualifierParser {
public:
    explicit QualifierParser(const QString &format) : _text(format) {}

    std::unique_ptr<const QualifierNode> parse()
    {
        // The call order sets the precedence: parseOr calls parseAnd, which calls parseNot and
        // then parsePrimary, so what lies deeper binds tighter.
        auto root = parseOr();
        skipSpace();
        // Whatever remains after a complete condition is an error. "uid = 1 gid = 2" stops before
        // "gid" instead of silently ignoring the second half.
        if (_pos < _text.size())
            fail(QStringLiteral("unexpected \"%1\"").arg(_text.mid(_pos, 12)));
        return root;
    }

private:
    [[noreturn]] void fail(const QString &what) const { failAt(what, _pos); }
    // For faults noticed only after reading further, so that the message can point at where the
    // faulty part began. Being noreturn, it lets functions such as parseOperator end without a
    // result.
    [[noreturn]] void failAt(const QString &what, qsizetype pos) const
    {
        // Positions count from 0 inside the parser and from 1 in the message.
        TLException::raiseFormat(kTLInvalidParameterException, QStringLiteral("Malformed qualifier \"%s\": %s at character %d"),
                                 _text, what, int(pos + 1));
    }

    void skipSpace()
    {
        while (_pos < _text.size() && _text[_pos].isSpace())
            ++_pos;
    }

    static bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

    // Takes the word (letters, digits, "_") at the position when it equals one of the words
    // ignoring case; leaves the position otherwise.
    bool takeKeyword(QLatin1StringView word)
    {
        // Spaces are passed over even when the word turns out not to be there. Only the word
        // itself is left untaken.
        skipSpace();
        const qsizetype end = _pos + word.size();
        if (end > _text.size() || QStringView(_text).mid(_pos, word.size()).compare(word, Qt::CaseInsensitive) != 0)
            return false;
        // The word must end here. Without this test the key "node" would be taken as "NO" followed
        // by "de".
        if (end < _text.size() && isWordChar(_text[end]))
            return false;
        _pos = end;
        return true;
    }

    bool takeSymbol(QLatin1StringView symbol)
    {
        // Symbols have no end test, unlike words. A caller with several candidates must therefore
        // try "<=" before "<".
        skipSpace();
        if (!QStringView(_text).mid(_pos).startsWith(symbol))
            return false;
        _pos += symbol.size();
        return true;
    }

    static std::unique_ptr<const QualifierNode> join(QualifierNode::Kind kind, std::unique_ptr<const QualifierNode> left,
                                                     std::unique_ptr<const QualifierNode> right)
    {
        auto node = std::make_unique<QualifierNode>();
        node->kind = kind;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    std::unique_ptr<const QualifierNode> parseOr()
    {
        // Each side of an OR is a whole AND chain, so "a OR b AND c" groups as "a OR (b AND c)".
        // The loop joins repeated terms from the left.
        auto left = parseAnd();
        while (takeKeyword(QLatin1StringView("OR")) || takeSymbol(QLatin1StringView("||")))
            left = join(QualifierNode::Kind::Or, std::move(left), parseAnd());
        return left;
    }

    std::unique_ptr<const QualifierNode> parseAnd()
    {
        auto left = parseNot();
        while (takeKeyword(QLatin1StringView("AND")) || takeSymbol(QLatin1StringView("&&")))
            left = join(QualifierNode::Kind::And, std::move(left), parseNot());
        return left;
    }

    std::unique_ptr<const QualifierNode> parseNot()
    {
        // The test for "!" looks at the current character directly, so spaces have to be gone
        // first. A "!" followed by "=" is not taken as a negation. NOT covers only the next
        // condition, so "NOT a AND b" means "(NOT a) AND b".
        skipSpace();
        if (takeKeyword(QLatin1StringView("NOT"))
            || (_pos + 1 < _text.size() && _text[_pos] == u'!' && _text[_pos + 1] != u'=' && takeSymbol(QLatin1StringView("!"))))
            return join(QualifierNode::Kind::Not, parseNot(), nullptr);
        return parsePrimary();
    }

    std::unique_ptr<const QualifierNode> parsePrimary()
    {
        skipSpace();
        if (_pos >= _text.size())
            fail(QStringLiteral("a condition is missing"));
        if (takeSymbol(QLatin1StringView("("))) {
            // Parentheses hold whole conditions, not single values, and add no node of their own:
            // the inner tree is returned as it is.
            auto inner = parseOr();
            if (!takeSymbol(QLatin1StringView(")")))
                fail(QStringLiteral("\")\" is missing"));
            return inner;
        }
        // These words must be tried before a comparison, which would read them as unknown keys. A
        // new node is already of kind Constant, so only its value is set.
        for (const bool value : {true, false}) {
            if (takeKeyword(value ? QLatin1StringView("TRUEPREDICATE") : QLatin1StringView("FALSEPREDICATE"))) {
                auto node = std::make_unique<QualifierNode>();
                node->constant = value;
                return node;
            }
        }
        return parseComparison();
    }

    std::unique_ptr<const QualifierNode> parseComparison()
    {
        auto node = std::make_unique<QualifierNode>();
        node->kind = QualifierNode::Kind::Compare;
        node->a = parseOperand();
        skipSpace();
        // The kinds are known only after the second operand is read. The position is kept so that
        // a mismatch is reported at the operator.
        const qsizetype opAt = _pos;
        node->op = parseOperator();
        node->b = parseOperand();
        const bool like = node->op == CompareOp::Like || node->op == CompareOp::LikeIgnoringCase;
        // This comes before the general check because two numbers, as in "uid LIKE 5", would pass
        // that one.
        if (like && (node->a.kind != ValueKind::Text || node->b.kind != ValueKind::Text))
            failAt(QStringLiteral("\"like\" needs text on both sides"), opAt);
        // compareValues looks only at the kind of its first value, so a mixed pair must not get
        // past this point.
        if (node->a.kind != node->b.kind)
            failAt(QStringLiteral("text is compared with a number"), opAt);
        return node;
    }

    CompareOp parseOperator()
    {
        // The two-character symbols come first. If "<" were tried before "<=", the "=" would be
        // left over and refused as the start of a value.
        static const std::pair<const char *, CompareOp> symbols[] = {
            {"==", CompareOp::Equal},       {"!=", CompareOp::NotEqual},      {"<>", CompareOp::NotEqual},
            {"<=", CompareOp::LessOrEqual}, {">=", CompareOp::GreaterOrEqual}, {"=", CompareOp::Equal},
            {"<", CompareOp::Less},         {">", CompareOp::Greater},
        };
        for (const auto &[symbol, op] : symbols) {
            if (takeSymbol(QLatin1StringView(symbol)))
                return op;
        }
        if (takeKeyword(QLatin1StringView("LIKE")))
            return takeLikeOption() ? CompareOp::LikeIgnoringCase : CompareOp::Like;
        fail(QStringLiteral("a comparison operator is missing"));
    }

    // "[c]" straight after "like".
    bool takeLikeOption()
    {
        // No spaces are skipped, so the option must touch the word. In "LIKE [c]" the bracket is
        // refused later as the start of a value.
        if (_pos >= _text.size() || _text[_pos] != u'[')
            return false;
        if (QStringView(_text).mid(_pos, 3).compare(QLatin1StringView("[c]"), Qt::CaseInsensitive) != 0)
            fail(QStringLiteral("\"like\" takes only the option [c]"));
        _pos += 3;
        return true;
    }

    Operand parseOperand()
    {
        skipSpace();
        if (_pos >= _text.size())
            fail(QStringLiteral("a value is missing"));
        const QChar c = _text[_pos];
        Operand operand;
        if (c == u'\'' || c == u'"') {
            operand.constant = textValue(parseQuoted());
        } else if (c == u'#') {
            // The position moves past "#" before the call, and parseFourCharCode steps back by one
            // to report errors at that sign.
            ++_pos;
            operand.constant = numberValue(parseFourCharCode());
        } else if (c.isDigit() || ((c == u'-' || c == u'+' || c == u'.') && _pos + 1 < _text.size() && _text[_pos + 1].isDigit())) {
            // A sign or a dot starts a number only when a digit follows, so "-5" and ".5" get here
            // and "-x" does not.
            operand.constant = parseNumber();
        } else if (c.isLetter() || c == u'_') {
            // Truth words become 1 and 0, the same numbers resolve gives for isFile, so "isFile =
            // YES" is a plain number comparison.
            if (takeKeyword(QLatin1StringView("YES")) || takeKeyword(QLatin1StringView("TRUE")))
                operand.constant = numberValue(1);
            else if (takeKeyword(QLatin1StringView("NO")) || takeKeyword(QLatin1StringView("FALSE")))
                operand.constant = numberValue(0);
            else
                return parseKeyPath();
        } else {
            fail(QStringLiteral("\"%1\" cannot start a value").arg(c));
        }
        operand.kind = operand.constant.kind;
        return operand;
    }

    QString parseQuoted()
    {
        // Only the quote character that opened the text closes it, so "it's" can stand in double
        // quotes as it is.
        const QChar quote = _text[_pos];
        const qsizetype start = _pos++;
        QString out;
        while (_pos < _text.size() && _text[_pos] != quote) {
            // The backslash is dropped and the character after it is taken as it is, even when it
            // is the quote or another backslash. A backslash at the very end leaves the text
            // unclosed.
            if (_text[_pos] == u'\\') {
                if (++_pos >= _text.size())
                    break;
            }
            out.append(_text[_pos++]);
        }
        if (_pos >= _text.size())
            failAt(QStringLiteral("the quoted text is not closed"), start);
        ++_pos;
        return out;
    }

    // #'TEXT': four characters of U+0000 to U+00FF, read as the big-endian number of their bytes.
    qint64 parseFourCharCode()
    {
        const qsizetype start = _pos - 1;
        if (_pos >= _text.size() || (_text[_pos] != u'\'' && _text[_pos] != u'"'))
            failAt(QStringLiteral("\"#\" must be followed by a quoted four-character code"), start);
        const QString code = parseQuoted();
        quint32 number = 0;
        for (const QChar ch : code) {
            // Refused before shifting, since a larger value would spill into the bits of the
            // characters before it.
            if (ch.unicode() > 0xFF)
                failAt(QStringLiteral("a four-character code holds only characters up to U+00FF"), start);
            // For TEXT the number grows from 0x54 to 0x5445, 0x544558 and 0x54455854.
            number = (number << 8) | ch.unicode();
        }
        // Checked after the loop. A longer code has by then only shifted bits out of an unsigned
        // number, which is well defined, and its value is discarded.
        if (code.size() != 4)
            failAt(QStringLiteral("a four-character code has exactly four characters"), start);
        return qint64(number);
    }

    QualifierValue parseNumber()
    {
        const qsizetype start = _pos;
        // Letters are collected too, so "12abc" is refused as one word instead of being read as 12
        // with something left over.
        while (_pos < _text.size() && (isWordChar(_text[_pos]) || _text[_pos] == u'.' || _text[_pos] == u'-'
                                       || _text[_pos] == u'+')) {
            const QChar c = _text[_pos];
            // A sign belongs to the number at its start or straight after an "e": "1e-5" is read
            // whole, while "5-3" stops after the 5.
            if ((c == u'-' || c == u'+') && _pos > start && _text[_pos - 1].toLower() != u'e')
                break;
            ++_pos;
        }
        const QString word = _text.mid(start, _pos - start);
        bool ok = false;
        QualifierValue value;
        const bool hex = word.startsWith(QLatin1StringView("0x"), Qt::CaseInsensitive);
        value.integer = hex ? qint64(word.mid(2).toULongLong(&ok, 16)) : word.toLongLong(&ok, 10);
        // Decimal words that do not fit an integer are tried as a real. That covers "1.5" and
        // "2e3", and also 9223372036854775808, one past the signed range. An infinite result is
        // refused.
        if (!ok && !hex) {
            value.real = word.toDouble(&ok);
            value.isReal = ok && std::isfinite(value.real);
            ok = value.isReal;
        }
        if (!ok)
            failAt(QStringLiteral("\"%1\" is not a number").arg(word), start);
        return value;
    }

    Operand parseKeyPath()
    {
        Operand operand;
        operand.isKeyPath = true;
        // Says which key table the next word is looked up in. For "node.parent.name" the first
        // word uses the item's table and the other two the node's.
        bool onNode = false;
        while (true) {
            const qsizetype start = _pos;
            while (_pos < _text.size() && isWordChar(_text[_pos]))
                ++_pos;
            const QString word = _text.mid(start, _pos - start);
            // The first word cannot be empty, because the caller saw a letter or "_" there. This
            // is reached when a dot has no key behind it, as in "node.".
            if (word.isEmpty())
                fail(QStringLiteral("a key is missing after \".\""));
            bool found = false;
            for (const KeySpelling &known : onNode ? std::span<const KeySpelling>(kNodeKeys) : std::span<const KeySpelling>(kItemKeys)) {
                if (word == QLatin1StringView(known.spelling)) {
                    operand.keyPath.push_back(known.key);
                    found = true;
                    break;
                }
            }
            if (!found)
                failAt(QStringLiteral("unknown key \"%1\"").arg(word), start);
            const QualifierKey key = operand.keyPath.back();
            onNode = key == QualifierKey::Node || key == QualifierKey::NodeParent;
            if (_pos >= _text.size() || _text[_pos] != u'.')
                break;
            // Only a node can be followed by a dot. This is what lets resolve return at the first
            // key that gives a value without losing the rest of the path.
            if (!onNode)
                fail(QStringLiteral("\"%1\" has no keys").arg(word));
            ++_pos;
        }
        // Must agree with the keys for which resolve returns a number. One left out here would
        // pass as text, and compareValues would then be given mixed kinds.
        static constexpr QualifierKey numbers[] = {QualifierKey::IsFile, QualifierKey::MacAttributes, QualifierKey::Uid,
                                                   QualifierKey::Gid, QualifierKey::POSIXPermissions, QualifierKey::FileType,
                                                   QualifierKey::CreatorCode, QualifierKey::FileSize, QualifierKey::TypeCode};
        // The last key alone decides the kind. A path ending on a node counts as text because
        // resolve answers the node's path.
        operand.kind = std::find(std::begin(numbers), std::end(numbers), operand.keyPath.back()) != std::end(numbers)
                           ? ValueKind::Number
                           : ValueKind::Text;
        return operand;
    }

    // Held by reference, so the format must outlive the parser.
    const QString &_text;
    qsizetype _pos = 0;
};

} // namespace

GRQualifier::GRQualifier(QString format, std::unique_ptr<const Node> root) : _format(std::move(format)), _root(std::move(root)) {}

// Defined here, where Node is a complete type, because deleting a tree through std::unique_ptr
// needs the full definition.
GRQualifier::~GRQualifier() = default;

std::shared_ptr<const GRQualifier> GRQualifier::qualifierWithQualifierFormat(const QString &format)
{
    // The parser lives only for this call, and the tree keeps nothing that points into it. A
    // malformed format leaves through an exception, so the caller does not receive a null
    // qualifier.
    QualifierParser parser(format);
    auto root = parser.parse();
    return std::shared_ptr<const GRQualifier>(new GRQualifier(format, std::move(root)));
}

bool GRQualifier::evaluateWithObject(const TLBackupFilterItem &item) const
{
    // Evaluation changes nothing in the tree, so one qualifier can be applied to item after item
    // without parsing again.
    return _root->evaluate(item);
}
