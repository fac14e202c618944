// The polkit actions shipped in packaging/polkit, read as polkit reads them.
#include "helper-tool/HelperToolClient.h"
#include "testsupport/Paths.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace helpertool {
namespace {

struct PolicyAction {
    QMap<QString, QString> defaults;     // allow_any, allow_inactive, allow_active
    QMap<QString, QString> annotations;  // key -> value
};

// Every action of every policy file, by id; fails the test on a file that is not well-formed.
QMap<QString, PolicyAction> shippedActions()
{
    QMap<QString, PolicyAction> actions;
    const QDir folder(testsupport::sourcePath(QStringLiteral(KESTROVE_POLKIT_FOLDER)));
    for (const QString &name : folder.entryList({QStringLiteral("*.policy")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(name);
        QXmlStreamReader xml(&file);
        QString action;
        bool inDefaults = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == QLatin1String("defaults"))
                inDefaults = false;
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("action")) {
                action = xml.attributes().value(QLatin1String("id")).toString();
                EXPECT_FALSE(actions.contains(action)) << "action declared twice: " << qPrintable(action);
                actions[action];
            } else if (xml.name() == QLatin1String("defaults")) {
                inDefaults = true;
            } else if (inDefaults) {
                const QString key = xml.name().toString();
                actions[action].defaults[key] = xml.readElementText();
            } else if (xml.name() == QLatin1String("annotate")) {
                const QString key = xml.attributes().value(QLatin1String("key")).toString();
                actions[action].annotations[key] = xml.readElementText();
            }
        }
        EXPECT_FALSE(xml.hasError()) << qPrintable(name) << ": " << qPrintable(xml.errorString());
    }
    return actions;
}

TEST(HelperToolPolicyTest, ActionIdsAreValidForPolkit)
{
    // polkit takes an action id only when it starts with a lower-case letter and holds nothing
    // but lower-case letters, digits, "." and "-".
    const QRegularExpression valid(QStringLiteral("^[a-z][a-z0-9.-]*$"));
    const QMap<QString, PolicyAction> actions = shippedActions();
    ASSERT_TRUE(actions.contains(QStringLiteral("com.hvkestrove.helper.manage-daemon")));
    for (const QString &id : actions.keys())
        EXPECT_TRUE(valid.match(id).hasMatch()) << qPrintable(id);
}

TEST(HelperToolPolicyTest, TheHelperActionAsksForAnAdministratorAndNamesTheInstalledTool)
{
    const PolicyAction action = shippedActions().value(QStringLiteral("com.hvkestrove.helper.manage-daemon"));
    const QMap<QString, QString> defaults{{QStringLiteral("allow_any"), QStringLiteral("no")},
                                          {QStringLiteral("allow_inactive"), QStringLiteral("auth_admin")},
                                          {QStringLiteral("allow_active"), QStringLiteral("auth_admin_keep")}};
    EXPECT_EQ(action.defaults, defaults);
    // pkexec finds the action by the program it is asked to run: the path the tool is installed at,
    // which is also the path the client hands pkexec.
    const QString execPath = action.annotations.value(QStringLiteral("org.freedesktop.policykit.exec.path"));
    EXPECT_EQ(execPath, QStringLiteral(KESTROVE_HELPER_TOOL_INSTALL_PATH));
    EXPECT_EQ(HelperChannel::installed().toolPath, execPath);
    EXPECT_TRUE(HelperChannel::installed().pkexecPath.startsWith(u'/'));
}

} // namespace
} // namespace helpertool
