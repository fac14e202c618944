/*
 * Formats a drive record as the settings' five-line text: each value is made readable first, then
 * put into its localised line, and the lines are joined in a fixed order.
 */
#include "app/settings/DriveInformationText.h"

#include "platform/core/TLFormat.h"
#include "platform/ui/MainBundle.h"
#include "uikit/HVStaticMethods.h"

#include <cmath>
#include <limits>

namespace hvapp {

namespace {

QString line(const char *key, const QString &argument)
{
    return TLFormat::format(platform::ui::MainBundle::localizedString(QString::fromLatin1(key)), argument);
}

} // namespace

QString firmwareRevisionText(long long version)
{
    const QString hex = TLFormat::format(QStringLiteral("%4.2X"), version);
    // Four characters are a minimum, not a limit: 0x12 pads to "  12" and gives " . 12", while
    // 0x12345 gives "1.2345".
    return TLFormat::format(QStringLiteral("%@.%@"), hex.left(1), hex.mid(1));
}

std::uint64_t displayedDriveSize(double capacity)
{
    // 681574400 is 650 times 1048576; a capacity of 1000.9 ends up as 681575400 bytes.
    const double bytes = capacity + 681574400.0;
    // A capacity the record cannot hold as a size (negative, not a number, too large) shows the
    // 650 MiB alone or the largest size, never an undefined conversion.
    if (!(bytes >= 0.0))
        return 681574400u;
    // As a double this constant is 2 to the 64th, the first value that no longer fits, so
    // everything below it converts.
    if (bytes >= 18446744073709551615.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

QString driveInformationText(const DriveRecord &record)
{
    const QString product = hvui::HVStaticMethods::productNameByPID(record.string(RecordKey::productid()));
    const QString serial = record.string(RecordKey::serial());
    // A capacity that is not numeric converts to 0, and the size line then shows the 650 MiB
    // alone.
    const QString size = hvui::HVStaticMethods::humanReadableSizeOfBytes(
        displayedDriveSize(record.value(RecordKey::capacity()).toDouble()), false);
    const QString firmware = firmwareRevisionText(record.value(RecordKey::firmware()).toLongLong());
    return TLFormat::format(QStringLiteral("%@\n%@\n%@\n%@\n%@"), line("SETTINGS_LABEL_PRODUCTNAME", product),
                            line("SETTINGS_LABEL_SERIALNUMBER", serial), line("SETTINGS_LABEL_SIZEOFDRIVE", size),
                            line("SETTINGS_LABEL_FIRMWAREREVISION", firmware),
                            line("SETTINGS_LABEL_OSOFATTACHEDPC", hvui::HVStaticMethods::operatingSystemWithPrefix()));
}

} // namespace hvapp
