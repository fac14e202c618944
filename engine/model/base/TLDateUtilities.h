#pragma once

#include "platform/fs/CatalogInfo.h"

#include <QDateTime>

// The date-class category TLDateUtilities, as a namespace of free functions: dates to and
// from the file system's 1904-based date record. Thread-safe; nothing here keeps state beyond
// the reference date, made once.
namespace TLDateUtilities {

// The record's whole seconds (48 bits) after 1904-01-01 00:00:00 GMT, the fraction ignored;
// an invalid (null) date for an all-zero record.
QDateTime dateWithUTCDateTime(const platform::fs::UTCDateTime &dateTime);

// The record of a date: its time since the 1904 reference, in 1/65536 s, truncated toward
// zero. A null or invalid date gives the all-zero record, as does a date before 1904 (the
// record has no sign); dates beyond the 48 bits of seconds give the largest record.
platform::fs::UTCDateTime toUTCDateTime(const QDateTime &date);

} // namespace TLDateUtilities

// 1904-01-01 00:00:00 GMT, made once (even when threads ask at once) and kept for the life of
// the process.
const QDateTime &dateForJan1904();
