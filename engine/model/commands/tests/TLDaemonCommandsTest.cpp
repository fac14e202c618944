/*
 * Checks the daemon's command table and the D-Bus interface description against each other. The
 * first test walks the table and looks each entry up again by member name and by number; the
 * second parses the XML and compares every method element with the table entry of that name. Both
 * expect 65 methods, so adding one means changing that count in both tests.
 */
#include "engine/model/commands/TLDaemonCommands.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>
#include <QXmlStreamReader>

namespace {

using TLDaemonCommands::Method;

// The table is the protocol: every number once, members distinct and valid on the bus, each
// selector's keywords matching its arguments.
TEST(TLDaemonCommands, TheTableHoldsEveryMethodOnceWithItsArgumentsPerKeyword)
{
    const QList<Method> &methods = TLDaemonCommands::methods();
    ASSERT_EQ(methods.size(), 65);
    QSet<int> numbers;
    QSet<QString> members;
    for (const Method &method : methods) {
        SCOPED_TRACE(method.selector.data());
        numbers.insert(method.number);
        const QString member = method.member();
        EXPECT_FALSE(members.contains(member));
        members.insert(member);
        // A D-Bus member name: letters, digits and "_", not starting with a digit, at most 255.
        EXPECT_LE(member.size(), 255);
        for (QChar c : member)
            EXPECT_TRUE(c.isLetterOrNumber() || c == u'_') << member.toStdString();
        // Each colon in a selector takes one argument: two colons need two arguments, and a
        // selector without a colon needs an empty list.
        EXPECT_EQ(method.selector.count(u':'), method.arguments.size());
        // Addresses are compared, so the lookup must return the entry inside the list that
        // methods() refers to, not an equal copy.
        EXPECT_EQ(TLDaemonCommands::methodForMember(member), &method);
        EXPECT_EQ(TLDaemonCommands::methodForNumber(method.number), &method);
        EXPECT_EQ(method.argumentNames().size(), method.arguments.size());
    }
    // 65 distinct numbers with minimum 1 and maximum 65 leave no gap; a number used twice would
    // shrink the set to 64.
    EXPECT_EQ(numbers.size(), 65);
    EXPECT_EQ(*std::min_element(numbers.cbegin(), numbers.cend()), 1);
    EXPECT_EQ(*std::max_element(numbers.cbegin(), numbers.cend()), 65);
    EXPECT_EQ(TLDaemonCommands::methodForMember(QStringLiteral("isPaused"))->number, 3);
    // The two names differ only in the final underscore, so a lookup by prefix would fail here.
    EXPECT_EQ(TLDaemonCommands::methodForMember(QStringLiteral("isPaused_"))->number, 4);
    EXPECT_EQ(TLDaemonCommands::methodForMember(QStringLiteral("nosuchMethod")), nullptr);

    // Declaration order: 45 and 46 come after 44, the restore methods after 27.
    QList<int> order;
    for (const Method &method : methods)
        order << method.number;
    QList<int> expected;
    for (int n = 1; n <= 65; ++n)
        expected << n;
    EXPECT_EQ(order, expected);

    const QSet<int> unimplemented{2, 19, 20};
    for (const Method &method : methods)
        EXPECT_EQ(method.implemented, !unimplemented.contains(method.number)) << method.number;
}

TEST(TLDaemonCommands, TheInterfaceDescriptionDeclaresEveryMethodWithItsTypesAndNoReply)
{
    QXmlStreamReader xml(QStringLiteral("<node>") + TLDaemonCommands::interfaceXml() + QStringLiteral("</node>"));
    QString method;
    QString inSignature;
    QString outSignature;
    bool noReply = false;
    int seen = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("method")) {
            method = xml.attributes().value(QLatin1String("name")).toString();
            inSignature.clear();
            outSignature.clear();
            noReply = false;
        } else if (xml.isStartElement() && xml.name() == QLatin1String("arg")) {
            // Types are joined in document order, "s" then "u" giving "su"; an argument without a
            // direction counts as input.
            const QString type = xml.attributes().value(QLatin1String("type")).toString();
            (xml.attributes().value(QLatin1String("direction")) == QLatin1String("out") ? outSignature : inSignature) += type;
        } else if (xml.isStartElement() && xml.name() == QLatin1String("annotation")) {
            noReply = xml.attributes().value(QLatin1String("name")) == QLatin1String("org.freedesktop.DBus.Method.NoReply") &&
                      xml.attributes().value(QLatin1String("value")) == QLatin1String("true");
        } else if (xml.isEndElement() && xml.name() == QLatin1String("method")) {
            // Compared at the closing tag, because the arguments and the annotation are children
            // read only by then.
            SCOPED_TRACE(method.toStdString());
            const Method *entry = TLDaemonCommands::methodForMember(method);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(inSignature, entry->inSignature());
            EXPECT_EQ(outSignature, QString(entry->result));
            EXPECT_EQ(noReply, entry->isOneWay());
            ++seen;
        }
    }
    // The loop also ends on malformed XML, since atEnd() is true after an error.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(seen, 65);
}

} // namespace
