#pragma once

#include <ctime>

// The record of one line of an FTP LIST answer, filled by ftpparse(). name points into the
// line given and is namelen bytes long (not NUL-terminated).
struct ftpparse {
    const char *name = nullptr;
    int namelen = 0;
    int flagtrycwd = 0;  // 1 when a change of folder into the entry may work (a folder or a link)
    int flagtryretr = 0; // 1 when a retrieve may work (a file or a link)
    int sizetype = 0;    // FTPPARSE_SIZE_*
    long long size = 0;
    int mtimetype = 0;   // FTPPARSE_MTIME_*
    time_t mtime = 0;
    int idtype = 0;      // FTPPARSE_ID_*
    const char *id = nullptr;
    int idlen = 0;
};

inline constexpr int FTPPARSE_SIZE_UNKNOWN = 0;
inline constexpr int FTPPARSE_SIZE_BINARY = 1; // the number of octets a binary retrieve gives
inline constexpr int FTPPARSE_SIZE_ASCII = 2;

inline constexpr int FTPPARSE_MTIME_UNKNOWN = 0;
inline constexpr int FTPPARSE_MTIME_LOCAL = 1;        // a time in the server's own zone
inline constexpr int FTPPARSE_MTIME_REMOTEMINUTE = 2; // time zone and seconds unknown
inline constexpr int FTPPARSE_MTIME_REMOTEDAY = 3;    // time zone and time of day unknown

inline constexpr int FTPPARSE_ID_UNKNOWN = 0;
inline constexpr int FTPPARSE_ID_FULL = 1;

// Parses one listing line of len bytes (without its line end). Answers 1 and fills fp when the
// line is understood, 0 otherwise (fp then holds no name). Formats: EPLF ("+facts\tname"),
// ls -l style lines (first character b, c, d, l, p, s or "-", the variants of several servers
// included), VMS and MultiNet lines (a ";" in the name), MS-DOS and Windows lines (beginning
// with a digit). Anything else, such as the "total" line of an ls listing, is refused.
// Pure; thread-safe.
int ftpparse(struct ftpparse *fp, const char *buf, int len);

// Helpers of the date fields, days counted from 1970-01-01.
// Three letters to 0..11 regardless of case; -1 when not an English month abbreviation.
int getmonth(const char *buf, int len);
// Seconds since 1970 of that day's midnight (UTC), month 0..11.
long long totai(long long year, long long month, long long mday);
// The day month/mday in the year chosen for a date listed without its year: the earliest of
// last year, this year and the following years whose day is less than 350 days in the past (a
// day in the future counts as less).
long long guesstai(long long month, long long mday);
