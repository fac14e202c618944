/*
 * Stamps a new record with the current UTC time as its creation date.
 */
#include "daemon/catalogue/TLStoredBackupPlan.h"

#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/filters/TLBackupFilter.h"
#include "platform/core/Clock.h"

TLStoredBackupPlan::TLStoredBackupPlan() : _creationDate(platform::systemClock().now().toUTC())
{
}
