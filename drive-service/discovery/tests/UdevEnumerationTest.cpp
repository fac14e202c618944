// The machine's own devices listed through libudev, as discovery lists the drives present at
// start, against what sysfs shows. No udev daemon needs to run and no device of interest needs to
// be attached: only what holds on every Linux machine is asserted.

#include "drive-service/discovery/HVDriveDiscovery.h"
#include "drive-service/discovery/UdevEnumeration.h"
#include "drive-service/discovery/UsbDriveMatch.h"

#include "drive-service/devices/HVDeviceManager.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/FakeClock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace hvdm;

namespace {

// The canonical folders of "/sys/<listing>/*" that `keep` accepts, sorted.
QStringList sysfsFolders(const QString &listing, const std::function<bool(const QString &)> &keep)
{
    QStringList folders;
    const QFileInfoList entries = QDir(QStringLiteral("/sys/") + listing).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString folder = entry.canonicalFilePath();
        if (!folder.isEmpty() && keep(folder))
            folders << folder;
    }
    folders.sort();
    return folders;
}

QByteArray ueventOf(const QString &folder)
{
    QFile file(folder + QStringLiteral("/uevent"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool ueventDevtype(const QString &folder, const QByteArray &devtype)
{
    return ueventOf(folder).split('\n').contains("DEVTYPE=" + devtype);
}

} // namespace

TEST(UdevEnumerationTest, LibudevListsTheDevicesSysfsShows)
{
    if (!QFileInfo(QStringLiteral("/sys/class/block")).isDir())
        GTEST_SKIP() << "no sysfs here";
    if (!udevDevicePaths("block"))
        GTEST_SKIP() << "libudev cannot start here";
    const struct {
        const char *what;
        QByteArray subsystem;
        QByteArray devtype;
        QString listing;
        std::function<bool(const QString &)> keep;
    } cases[] = {
        {"block devices", "block", {}, QStringLiteral("class/block"), [](const QString &) { return true; }},
        {"whole disks", "block", "disk", QStringLiteral("class/block"),
         [](const QString &folder) { return !QFileInfo::exists(folder + QStringLiteral("/partition")); }},
        {"USB interfaces", "usb", "usb_interface", QStringLiteral("bus/usb/devices"),
         [](const QString &folder) { return ueventDevtype(folder, "usb_interface"); }},
    };
    for (const auto &c : cases) {
        // Devices may come and go while the two lists are read (other programs' loop devices):
        // the lists must agree on one of a few readings.
        std::optional<QStringList> listed;
        QStringList shown;
        for (int reading = 0; reading < 5; ++reading) {
            listed = udevDevicePaths(c.subsystem, c.devtype);
            shown = sysfsFolders(c.listing, c.keep);
            if (listed && *listed == shown)
                break;
        }
        ASSERT_TRUE(listed) << c.what;
        EXPECT_EQ(*listed, shown) << c.what;
        for (const QString &path : *listed)
            EXPECT_TRUE(path.startsWith(QLatin1String("/sys/devices/"))) << c.what << ": " << path.toStdString();
    }
    EXPECT_EQ(udevDevicePaths("no-such-subsystem"), QStringList()) << "an unknown subsystem lists nothing";
}

TEST(UdevEnumerationTest, DiscoveryOnThisMachineListsTheMatchedInterfacesLibudevFinds)
{
    testsupport::coreApplication();
    const std::optional<QStringList> interfaces = udevDevicePaths("usb", "usb_interface");
    if (!interfaces)
        GTEST_SKIP() << "libudev cannot start here";
    QStringList matched;
    for (const QString &path : *interfaces) {
        if (isMatchedDriveInterface(path))
            matched << path.mid(qsizetype(sizeof "/sys") - 1);
    }
    testsupport::FakeClock clock;
    HVDeviceManager devices;
    HVDriveDiscovery discovery(devices, {}, clock, {});
    discovery.start(); // the event socket may be refused here; the drives present are listed all the same
    QStringList listed = discovery.listedInterfaces().keys();
    listed.sort();
    EXPECT_EQ(listed, matched) << "usually none: no drive of the maker's is attached";
    EXPECT_EQ(devices.devices().size(), std::size_t(listed.size()));
}
