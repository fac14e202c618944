// The drive client's records, status and diagnostics commands against the real drive service
// (testsupport/DriveServiceProcess) with two simulated drives: the records as attached, keyed by
// whole-disk name and by serial number, the security states a password, a re-attach and five
// wrong unlocks give, the SMART status and the self-test log.

#include "app/drives/client/KVInfoController.h"
#include "app/drives/client/tests/DriveServiceTest.h"

#include "drive-service/devices/DriveProductTable.h"

#include <gtest/gtest.h>

using namespace hvapp;

namespace {

// Each test attaches simulated drives through the service process, sends commands through the
// client, and compares the dictionaries the client fills with the attach arguments. The state
// under test lives in the service: a password set on a drive outlasts a detach, so attaching the
// same serial number again is how the tests get a locked drive. The client's calls return 0 when
// the exchange worked, and the drive's own status goes into a separate error dictionary. Steps
// within a test build on each other, so their order matters.
class KVInfoControllerStatusServiceTest : public DriveServiceTest {
protected:
    void SetUp() override
    {
        DriveServiceTest::SetUp();
        // The base fixture has to be up before the client is created, since the service the client
        // talks to belongs to it.
        client = KVInfoController::create();
        ASSERT_TRUE(client);
    }
    void TearDown() override
    {
        // The client goes before the base fixture, the reverse of SetUp, so it does not outlive
        // the service it is connected to.
        client.reset();
        DriveServiceTest::TearDown();
    }

    bool attachFirst()
    {
        // The tests that re-attach call this again with the same arguments; the unchanged serial
        // number is what makes it the same drive, password included.
        return service->attach({QStringLiteral("disk=hvsimdisk1"), QStringLiteral("cd=hvsimcd1"),
                                QStringLiteral("serial=HVSIM1"), QStringLiteral("part1=HVPART1A"),
                                QStringLiteral("part2=HVPART1B"), QStringLiteral("capacity=2000398934016"),
                                QStringLiteral("firmware=0x1031")});
    }
    bool attachSecond()
    {
        return service->attach({QStringLiteral("disk=hvsimdisk2"), QStringLiteral("serial=HVSIM2"),
                                QStringLiteral("product=B2"), QStringLiteral("firmware=0x8001")});
    }

    // Takes a serial number or a whole-disk name. The fallback of -100 is no state a test expects,
    // so a reply without the entry fails the caller's comparison instead of passing as state 0.
    int securityState(const QString &drive)
    {
        QVariantMap status, error;
        EXPECT_EQ(client->GetEncryptionStatusforBSDName(drive, status, error), 0);
        return status.value(QStringLiteral("SecurityState"), -100).toInt();
    }

    std::unique_ptr<KVInfoController> client;
};

TEST_F(KVInfoControllerStatusServiceTest, TheRecordsAreTheDrivesAsAttachedByNameAndBySerialNumber)
{
    // No drive: the listing is the bare header and the caller's dictionary stays as it was.
    QVariantMap info{{QStringLiteral("earlier"), QStringLiteral("kept")}};
    ASSERT_EQ(client->GetAttachedDiskInfo(info), 0);
    EXPECT_EQ(info, (QVariantMap{{QStringLiteral("earlier"), QStringLiteral("kept")}}));
    EXPECT_EQ(client->connection().numDisks(), 0u);

    ASSERT_TRUE(attachFirst());
    ASSERT_TRUE(attachSecond());
    QVariantMap byName;
    ASSERT_EQ(client->GetAttachedDiskInfo(byName), 0);
    // A QVariantMap keeps its keys sorted, so this comparison does not depend on the order in
    // which the service lists the drives.
    ASSERT_EQ(byName.keys(), (QStringList{QStringLiteral("hvsimdisk1"), QStringLiteral("hvsimdisk2")}));
    const QVariantMap first = byName.value(QStringLiteral("hvsimdisk1")).toMap();
    const QVariantMap second = byName.value(QStringLiteral("hvsimdisk2")).toMap();
    EXPECT_EQ(first.value(QStringLiteral("deviceBSDName")), QVariant(QStringLiteral("hvsimdisk1")));
    EXPECT_EQ(first.value(QStringLiteral("deviceCDBSDName")), QVariant(QStringLiteral("hvsimcd1")));
    EXPECT_EQ(first.value(QStringLiteral("deviceSerialNumber")), QVariant(QStringLiteral("HVSIM1")));
    EXPECT_EQ(first.value(QStringLiteral("devFRU1SN")), QVariant(QStringLiteral("HVPART1A")));
    EXPECT_EQ(first.value(QStringLiteral("devFRU2SN")), QVariant(QStringLiteral("HVPART1B")));
    // The capacity needs more than 32 bits, so a value cut to 32 bits would fail here.
    EXPECT_EQ(first.value(QStringLiteral("deviceCapacity")), QVariant(qulonglong(2000398934016ull)));
    // The firmware word reads as a signed 16-bit number: 0x1031 is 4145, while the second drive's
    // 0x8001 is 32769 - 65536 = -32767.
    EXPECT_EQ(first.value(QStringLiteral("deviceFirmwareVersion")), QVariant(4145));
    EXPECT_EQ(first.value(QStringLiteral("deviceConfig")), QVariant(uint(2u << 16))) << "USB";
    // The product id is signed in the same way, so the table's value is passed through int16_t
    // before it is compared.
    EXPECT_EQ(first.value(QStringLiteral("devProductID")),
              QVariant(int(std::int16_t(hvdm::DriveProductTable::productIdOfRow("B1")))));
    EXPECT_FALSE(first.value(QStringLiteral("deviceName")).toString().isEmpty());
    // The service's products are all one-disk drives: their RAID bytes are zero.
    EXPECT_EQ(first.value(QStringLiteral("deviceStatus")), QVariant(QString(4, QChar())));
    EXPECT_EQ(second.value(QStringLiteral("deviceStatus")), QVariant(QString(4, QChar())));
    EXPECT_EQ(second.value(QStringLiteral("deviceSerialNumber")), QVariant(QStringLiteral("HVSIM2")));
    EXPECT_EQ(second.value(QStringLiteral("deviceFirmwareVersion")), QVariant(-32767));
    EXPECT_EQ(second.value(QStringLiteral("devProductID")),
              QVariant(int(std::int16_t(hvdm::DriveProductTable::productIdOfRow("B2")))));
    EXPECT_NE(first.value(QStringLiteral("devInterface")), second.value(QStringLiteral("devInterface")));
    EXPECT_EQ(client->connection().numDisks(), 2u);

    QVariantMap bySerial;
    ASSERT_EQ(client->GetAttachedDiskInfoSerialNumber(bySerial), 0);
    ASSERT_EQ(bySerial.keys(), (QStringList{QStringLiteral("HVSIM1"), QStringLiteral("HVSIM2")}));
    // Both listings must give identical records; only the key differs.
    EXPECT_EQ(bySerial.value(QStringLiteral("HVSIM1")), QVariant(first));
    EXPECT_EQ(bySerial.value(QStringLiteral("HVSIM2")), QVariant(second));

    // A drive gone stays in a dictionary the caller did not empty; the service stopped leaves it as it was.
    ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk2")));
    // byName still holds both drives from the first listing. The call adds or replaces entries and
    // removes none, so the size stays 2 with one drive left; a caller wanting the present drives
    // must start from an empty dictionary.
    ASSERT_EQ(client->GetAttachedDiskInfo(byName), 0);
    EXPECT_EQ(byName.size(), 2);
    ASSERT_EQ(service->stop(20000), 0);
    // Copied before the failing call, so that the comparison shows nothing was written on failure.
    const QVariantMap before = byName;
    EXPECT_NE(client->GetAttachedDiskInfo(byName), 0);
    EXPECT_EQ(byName, before);
}

TEST_F(KVInfoControllerStatusServiceTest, TheSecurityStateFollowsThePasswordTheReattachAndFiveWrongUnlocks)
{
    ASSERT_TRUE(attachFirst());
    const QString drive = QStringLiteral("HVSIM1");
    // State 0 is a drive without a password. The drive is addressed by serial number throughout,
    // because its disk name is lost once it is locked.
    EXPECT_EQ(securityState(drive), 0);
    QVariantMap error;
    ASSERT_EQ(client->SetPasswordforBSDName(drive, QStringLiteral("hunter2"), error), 0);
    QVariantMap status;
    ASSERT_EQ(client->GetEncryptionStatusforBSDName(drive, status, error), 0);
    EXPECT_EQ(status.value(QStringLiteral("SecurityState")), QVariant(2)) << "unlocked";
    EXPECT_EQ(error.value(QStringLiteral("SCSIStatus")), QVariant(0));
    EXPECT_EQ(status.value(QStringLiteral("KeyResetEnabler")).toString().size(), 4);
    EXPECT_TRUE(status.contains(QStringLiteral("Cipher List")));

    // Setting the password left the drive unlocked (state 2). Only detaching and attaching it
    // again brings it to state 1.
    ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk1")));
    ASSERT_TRUE(attachFirst());
    EXPECT_EQ(securityState(drive), 1) << "locked";
    // A locked drive presents no disk: its record and the whole-disk name find nothing.
    QVariantMap listing;
    ASSERT_EQ(client->GetAttachedDiskInfoSerialNumber(listing), 0);
    EXPECT_EQ(listing.value(drive).toMap().value(QStringLiteral("deviceBSDName")).toString(), QStringLiteral("Unknown"));
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EQ(client->UnlockDriveforBSDName(drive, QStringLiteral("wrong"), error), -1) << attempt;
    // The five failures add up within the service: after the fifth the state moves from 1 to 6.
    EXPECT_EQ(securityState(drive), 6) << "unlock attempts exceeded";

    // A name no drive has: the service answers -1, which the error dictionary shows.
    status.clear();
    // The return value is 0 because the exchange itself worked. The failure shows in the error
    // dictionary alone, where the bytes of -1 are each 0xFF, so callers have to check both.
    EXPECT_EQ(client->GetEncryptionStatusforBSDName(QStringLiteral("nosuchdrive"), status, error), 0);
    EXPECT_EQ(error.value(QStringLiteral("SCSIStatus")), QVariant(0xFF));
    EXPECT_EQ(error.value(QStringLiteral("SCSIASCQ")), QVariant(0xFF));
}

TEST_F(KVInfoControllerStatusServiceTest, ALockedDriveNamesItsDiskUnknownUntilItIsUnlocked)
{
    ASSERT_TRUE(attachFirst());
    const QString drive = QStringLiteral("HVSIM1");
    QVariantMap error;
    ASSERT_EQ(client->SetPasswordforBSDName(drive, QStringLiteral("hunter2"), error), 0);
    // Asks the service afresh at each call and looks the record up by serial number, the key that
    // stays the same while the disk name switches between hvsimdisk1 and Unknown.
    const auto diskName = [this, &drive] {
        QVariantMap listing;
        EXPECT_EQ(client->GetAttachedDiskInfoSerialNumber(listing), 0);
        return listing.value(drive).toMap().value(QStringLiteral("deviceBSDName")).toString();
    };
    EXPECT_EQ(diskName(), QStringLiteral("hvsimdisk1")) << "unlocked with its password";

    // Plugged in again: locked, no disk.
    ASSERT_TRUE(service->detach(drive));
    ASSERT_TRUE(attachFirst());
    EXPECT_EQ(diskName(), QStringLiteral("Unknown"));
    QVariantMap byName;
    ASSERT_EQ(client->GetAttachedDiskInfo(byName), 0);
    // The listing by name files a locked drive under the text Unknown, so its usual key is absent
    // rather than present with an empty record.
    EXPECT_TRUE(byName.contains(QStringLiteral("Unknown")));
    EXPECT_FALSE(byName.contains(QStringLiteral("hvsimdisk1")));
    // A wrong password changes nothing; the right one brings the disk.
    EXPECT_EQ(client->UnlockDriveforBSDName(drive, QStringLiteral("wrong"), error), -1);
    EXPECT_EQ(diskName(), QStringLiteral("Unknown"));
    ASSERT_EQ(client->UnlockDriveforBSDName(drive, QStringLiteral("hunter2"), error), 0);
    // Polled because the disk may appear some time after the unlock has returned; a single check
    // here could come too early.
    EXPECT_TRUE(testsupport::spinUntil([&] { return diskName() == QStringLiteral("hvsimdisk1"); }, 20000));
    EXPECT_EQ(securityState(QStringLiteral("hvsimdisk1")), 2) << "asked by its disk's name again";

    // Plugged in again and out of attempts: still no disk.
    ASSERT_TRUE(service->detach(QStringLiteral("hvsimdisk1")));
    ASSERT_TRUE(attachFirst());
    // The return values are left unchecked here, as the state of 6 below already shows that the
    // attempts were counted.
    for (int attempt = 0; attempt < 5; ++attempt)
        client->UnlockDriveforBSDName(drive, QStringLiteral("wrong"), error);
    EXPECT_EQ(securityState(drive), 6);
    EXPECT_EQ(diskName(), QStringLiteral("Unknown"));
    // The service still accepts the attached disk name for a detach, although the client's listing
    // gives the disk as Unknown.
    EXPECT_TRUE(service->detach(QStringLiteral("hvsimdisk1")));
}

TEST_F(KVInfoControllerStatusServiceTest, SmartStatusSelfTestsAndTheirLog)
{
    ASSERT_TRUE(attachFirst());
    const QString drive = QStringLiteral("HVSIM1");
    QVariantMap data, error;
    ASSERT_EQ(client->DiagnosticGetSmartStatusforBSDName(drive, data, error), 0);
    // In the ATA SMART status reply, 0xC24F means that no threshold has been exceeded.
    EXPECT_EQ(data.value(QStringLiteral("SmartStatus")), QVariant(0xC24F));

    ASSERT_EQ(client->DiagnosticGetSmartDataforBSDName(drive, data, error), 0);
    EXPECT_EQ(data.value(QStringLiteral("state")), QVariant(0)) << "no test has run";
    ASSERT_EQ(client->DiagnosticShortTestforBSDName(drive, error), 0);
    EXPECT_EQ(error.value(QStringLiteral("SCSIStatus")), QVariant(0));
    ASSERT_EQ(client->DiagnosticGetSmartDataforBSDName(drive, data, error), 0);
    EXPECT_EQ(data.value(QStringLiteral("state")), QVariant(15)) << "running";
    // The progress digit counts down from 9. The short test may have moved on a step before this
    // read, so 8 is accepted too; the extended test below must still be at 9.
    EXPECT_GE(data.value(QStringLiteral("progress")).toInt(), 8);
    EXPECT_EQ(client->GetDiskLogSenseDataforBSDName(drive), 0);

    // The running test is stopped first, so the state goes from 15 to 1 before the extended test
    // takes it back to 15.
    ASSERT_EQ(client->DiagnosticAbortTestforBSDName(drive, error), 0);
    ASSERT_EQ(client->DiagnosticGetSmartDataforBSDName(drive, data, error), 0);
    EXPECT_EQ(data.value(QStringLiteral("state")), QVariant(1)) << "aborted by the host";
    ASSERT_EQ(client->DiagnosticExtendedTestforBSDName(drive, error), 0);
    ASSERT_EQ(client->DiagnosticGetSmartDataforBSDName(drive, data, error), 0);
    EXPECT_EQ(data.value(QStringLiteral("state")), QVariant(15));
    EXPECT_EQ(data.value(QStringLiteral("progress")), QVariant(9));
    EXPECT_EQ(client->GetDiskLogSenseDataforBSDName(drive), 0);
    // A further exchange on the command connection: bytes left over from the log reply would be
    // taken for the start of this answer, and the count would be wrong.
    EXPECT_EQ(client->connection().GetAttachedDiskCount(), 1u) << "the log's reply was read whole";
}

} // namespace
