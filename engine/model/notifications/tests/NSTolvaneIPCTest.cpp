/*
 * Pins the texts used for talking to the daemon over the bus, so that an accidental change of
 * spelling fails a test. The first test walks a table of notification and connection names,
 * comparing each with a literal and with the value TLBundleSettings gives, and collects them to
 * detect duplicates. The second compares the bus name, object path and interfaces with literals.
 */
#include "engine/model/notifications/NSTolvaneIPC.h"

#include "engine/model/support/TLBundleSettings.h"

#include <gtest/gtest.h>

#include <QSet>

namespace {

// Each row holds the same name from three sources: NSTolvaneIPC, TLBundleSettings and a literal.
// Comparing the two functions only with each other would miss a change made to both; the literal
// catches it.
TEST(NSTolvaneIPC, NamesAreTheFixedTextsAndAllDistinct)
{
    const struct {
        const char *what;
        QString name;
        QString bundleName;
        const char *value;
    } table[] = {
        {"daemonDO", NSTolvaneIPC::daemonDO(), TLBundleSettings::daemonDO(), "VUDozivaDOD_TolvaneDaemonConnection"},
        {"daemonDN", NSTolvaneIPC::daemonDN(), TLBundleSettings::daemonDN(), "VUDozivaDOD_TolvaneDaemonNotification"},
        {"hide status item", NSTolvaneIPC::clientHideStatusItemChangedNotification(),
         TLBundleSettings::clientHideStatusItemChangedNotification(),
         "VUDozivaDOD_TolvanePennantHideStatusItemChangedNotification"},
        {"did become focused", NSTolvaneIPC::clientDidBecomeFocusedNotification(),
         TLBundleSettings::clientDidBecomeFocusedNotification(), "VUDozivaDOD_TolvanePennantDidBecomeFocusedNotification"},
        {"did resign focus", NSTolvaneIPC::clientDidResignFocusNotification(),
         TLBundleSettings::clientDidResignFocusNotification(), "VUDozivaDOD_TolvanePennantDidResignFocusNotification"},
        {"will close", NSTolvaneIPC::clientWillCloseNotification(), TLBundleSettings::clientWillCloseNotification(),
         "VUDozivaDOD_TolvanePennantWillCloseNotification"},
        {"restore window focused", NSTolvaneIPC::clientRestoreWindowDidBecomeFocusedNotification(),
         TLBundleSettings::clientRestoreWindowDidBecomeFocusedNotification(),
         "VUDozivaDOD_TolvanePennantRestoreWindowDidBecomeFocusedNotification"},
        {"restore window resigned", NSTolvaneIPC::clientRestoreWindowDidResignFocusNotification(),
         TLBundleSettings::clientRestoreWindowDidResignFocusNotification(),
         "VUDozivaDOD_TolvanePennantRestoreWindowDidResignFocusNotification"},
        {"open restore window", NSTolvaneIPC::clientOpenRestoreBackupPlanWindowNotification(),
         TLBundleSettings::clientOpenRestoreBackupPlanWindowNotification(),
         "VUDozivaDOD_TolvanePennantOpenRestoreBackupPlanWindowNotification"},
        {"query focused", NSTolvaneIPC::clientQueryFocusedNotification(),
         TLBundleSettings::clientQueryFocusedNotification(), "VUDozivaDOD_TolvanePennantQueryFocusedNotification"},
        {"restore window query focused", NSTolvaneIPC::clientRestoreWindowQueryFocusedNotification(),
         TLBundleSettings::clientRestoreWindowQueryFocusedNotification(),
         "VUDozivaDOD_TolvanePennantRestoreWindowQueryFocusedNotification"},
    };
    // Collects the names of the rows already visited. A repeated text would leave a receiver
    // unable to tell two notifications apart by name, so the second row that uses it fails.
    QSet<QString> seen;
    for (const auto &row : table) {
        // Adds the row's label to failure messages, since the expectations below are the same
        // source lines for each row.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.name, QLatin1String(row.value));
        EXPECT_EQ(row.name, row.bundleName);
        EXPECT_FALSE(seen.contains(row.name)) << "two names share one text";
        seen.insert(row.name);
    }
}

} // namespace

namespace {

// The bus names are what the packaged bus policy and every client are written against.
TEST(NSTolvaneIPC, BusNamesAreThoseThePolicyNames)
{
    // The last component of this name is the same text the table above expects for daemonDO, so
    // changing one means changing the other. The subscription passes these values on to select the
    // sender, object and interface it listens to.
    EXPECT_EQ(NSTolvaneIPC::daemonBusName(), QStringLiteral("com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection"));
    EXPECT_EQ(NSTolvaneIPC::daemonObjectPath(), QStringLiteral("/com/hvkestrove/TolvaneDaemon"));
    EXPECT_EQ(NSTolvaneIPC::daemonCommandsInterface(), QStringLiteral("com.hvkestrove.TLDaemonCommands"));
    EXPECT_EQ(NSTolvaneIPC::daemonNotificationsInterface(), QStringLiteral("com.hvkestrove.TLDaemonNotifications"));
}

} // namespace
