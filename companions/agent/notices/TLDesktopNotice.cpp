/*
 * Converts a notice to and from a QVariantMap through the TLDesktopNotice_ keys, which both
 * directions must use alike. Unset fields are left out on writing and come back as null values on
 * reading, so they remain unset after a round trip.
 */
#include "companions/agent/notices/TLDesktopNotice.h"

TLDesktopNotice::TLDesktopNotice(const QVariantMap &d)
    : _name(d.value(TLDesktopNotice_Name).toString()),
      _title(d.value(TLDesktopNotice_Title).toString()),
      _description(d.value(TLDesktopNotice_Description).toString()),
      _iconData(d.value(TLDesktopNotice_IconData).toByteArray()),
      _priority(d.value(TLDesktopNotice_Priority).toInt()),
      _isSticky(d.value(TLDesktopNotice_IsSticky).toBool()),
      _clickContext(d.value(TLDesktopNotice_ClickContext)),
      _identifier(d.value(TLDesktopNotice_Identifier).toString())
{
}

QVariantMap TLDesktopNotice::toDictionary() const
{
    QVariantMap d;
    // Tests for null, not empty: a title set to "" is still written.
    if (!_name.isNull())
        d.insert(TLDesktopNotice_Name, _name);
    if (!_title.isNull())
        d.insert(TLDesktopNotice_Title, _title);
    if (!_description.isNull())
        d.insert(TLDesktopNotice_Description, _description);
    if (!_iconData.isNull())
        d.insert(TLDesktopNotice_IconData, _iconData);
    // Priority and the sticky flag have no unset state, so they are written even at 0 and false.
    d.insert(TLDesktopNotice_Priority, _priority);
    d.insert(TLDesktopNotice_IsSticky, _isSticky);
    if (_clickContext.isValid())
        d.insert(TLDesktopNotice_ClickContext, _clickContext);
    if (!_identifier.isNull())
        d.insert(TLDesktopNotice_Identifier, _identifier);
    return d;
}
