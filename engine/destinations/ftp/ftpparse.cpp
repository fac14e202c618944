/*
 * Turns one line of an FTP listing into a record, taking the format from the first character or,
 * for other lines, from a semicolon found in them. The ls -l, VMS and DOS parsers cut the line
 * into fields by offset and return to the raw line for the name, while the EPLF parser walks its
 * facts one character at a time. Calendar dates pass through shared helpers that count seconds
 * from 1970 without applying a time zone. Names and ids are pointers into the caller's buffer, so
 * that buffer must outlive the record.
 */
#include "engine/destinations/ftp/ftpparse.h"

#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Lower case, because getmonth() folds its input before comparing; the position in the table is
// the month number it answers.
constexpr const char *kMonthNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};

bool isDigits(const char *s, int n)
{
    // An empty run is refused, so a caller that gets true has at least one digit to convert.
    if (n <= 0)
        return false;
    for (int i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return true;
}

// The value of n decimal digits (all checked to be digits by the caller), saturating.
long long digitsValue(const char *s, int n)
{
    long long v = 0;
    for (int i = 0; i < n; ++i) {
        if (v > 1000000000000000000LL)
            return v;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// A field as offset and length, counted from the pointer given to listTokens(); parseVms() passes
// a pointer into the middle of the line and so has to add that distance back.
struct ListToken {
    int at;
    int len;
};

// The space-separated fields of the line with where each starts.
std::vector<ListToken> listTokens(const char *buf, int len)
{
    std::vector<ListToken> tokens;
    int i = 0;
    while (i < len) {
        while (i < len && buf[i] == ' ')
            ++i;
        if (i >= len)
            break;
        const int start = i;
        while (i < len && buf[i] != ' ')
            ++i;
        tokens.push_back({start, i - start});
    }
    return tokens;
}

// "H:MM" or "HH:MM": hour and minutes.
bool parseTimeOfDay(const char *s, int n, int *hour, int *minute)
{
    const char *colon = static_cast<const char *>(std::memchr(s, ':', size_t(n)));
    if (!colon)
        return false;
    const int hl = int(colon - s);
    const int ml = n - hl - 1;
    // The minutes take everything after the colon, so "9:05" gives lengths 1 and 2 and passes,
    // while "12:30:15" gives 2 and 5 and is refused.
    if (hl < 1 || hl > 2 || ml != 2 || !isDigits(s, hl) || !isDigits(colon + 1, ml))
        return false;
    *hour = int(digitsValue(s, hl));
    *minute = int(digitsValue(colon + 1, ml));
    // Both outputs are written before this range check, so after a false answer they may hold a
    // value such as hour 24.
    return *hour < 24 && *minute < 60;
}

// An ls -l style line: the size is the number before a month name, then the day, then a time
// of day or a year, then one space and the name.
int parseUnixStyle(struct ftpparse *fp, const char *buf, int len)
{
    const std::vector<ListToken> tokens = listTokens(buf, len);
    // The month is searched for because the number of columns before it varies. It needs one field
    // before it and two after, hence the bounds. A false match only moves the search on: in
    // "-rw-r--r-- 1 may staff 120 Jan 5 10:30 a" the owner "may" follows a number, but "staff" is
    // no day, so "Jan" is found next.
    for (size_t i = 1; i + 2 < tokens.size(); ++i) {
        const ListToken &month = tokens[i];
        if (month.len != 3 || getmonth(buf + month.at, 3) < 0)
            continue;
        const ListToken &size = tokens[i - 1];
        const ListToken &day = tokens[i + 1];
        const ListToken &when = tokens[i + 2];
        if (!isDigits(buf + size.at, size.len) || !isDigits(buf + day.at, day.len) || day.len > 2)
            continue;
        const long long mday = digitsValue(buf + day.at, day.len);
        if (mday < 1 || mday > 31)
            continue;
        const int m = getmonth(buf + month.at, 3);
        int hour = 0;
        int minute = 0;
        long long whenSeconds = 0;
        int mtimetype = 0;
        if (parseTimeOfDay(buf + when.at, when.len, &hour, &minute)) {
            // A time of day stands where the year would be, so the year has to be guessed from
            // today's date.
            whenSeconds = guesstai(m, mday) + hour * 3600LL + minute * 60LL;
            mtimetype = FTPPARSE_MTIME_REMOTEMINUTE;
        } else if (when.len >= 4 && isDigits(buf + when.at, when.len)) {
            whenSeconds = totai(digitsValue(buf + when.at, when.len), m, mday);
            mtimetype = FTPPARSE_MTIME_REMOTEDAY;
        } else {
            continue;
        }
        // The name: the rest of the line after the one space that follows the date.
        int nameAt = when.at + when.len + 1;
        // When the date ends the line, nameAt is len + 1 and the line is refused here; with a
        // single trailing space it equals len, and the empty name is refused further down.
        if (nameAt > len)
            return 0;
        // Measured on the raw line and not on the fields, so a name keeps the spaces inside it.
        int nameLen = len - nameAt;
        // Servers that put three spaces before every name (their second character is a space
        // or a bracket).
        if (len > 1 && (buf[1] == ' ' || buf[1] == '[') && nameLen >= 3 && std::memcmp(buf + nameAt, "   ", 3) == 0) {
            nameAt += 3;
            nameLen -= 3;
        }
        if (buf[0] == 'l') {
            // A link is listed with its target; "a -> b" is cut at the first arrow, leaving "a" as
            // the name.
            for (int k = 0; k + 4 <= nameLen; ++k) {
                if (std::memcmp(buf + nameAt + k, " -> ", 4) == 0) {
                    nameLen = k;
                    break;
                }
            }
        }
        if (nameLen <= 0)
            return 0;
        fp->name = buf + nameAt;
        fp->namelen = nameLen;
        // A link gets both flags because the line does not tell whether its target is a folder or
        // a file. Lines beginning with b, c, p or s get neither, yet are still answered as
        // understood.
        fp->flagtrycwd = (buf[0] == 'd' || buf[0] == 'l') ? 1 : 0;
        fp->flagtryretr = (buf[0] == '-' || buf[0] == 'l') ? 1 : 0;
        fp->sizetype = FTPPARSE_SIZE_BINARY;
        fp->size = digitsValue(buf + size.at, size.len);
        fp->mtimetype = mtimetype;
        fp->mtime = time_t(whenSeconds);
        return 1;
    }
    return 0;
}

// EPLF: "+" facts separated by "," up to a tab, then the name.
int parseEplf(struct ftpparse *fp, const char *buf, int len)
{
    int i = 1;
    int factStart = 1;
    while (i < len) {
        if (buf[i] == '\t') {
            // A tab as the last character leaves no name, so the line is refused.
            if (i + 1 >= len)
                return 0;
            fp->name = buf + i + 1;
            fp->namelen = len - i - 1;
            return 1;
        }
        if (buf[i] == ',') {
            factStart = i + 1;
            ++i;
            continue;
        }
        // A fact is its first letter plus the text up to the next comma or tab. In
        // "+s120,r,\tnotes" the s fact has the value "120" (length 3), r has an empty value, and
        // the tab then starts the name "notes".
        if (i == factStart) {
            const char fact = buf[i];
            int end = i + 1;
            while (end < len && buf[end] != ',' && buf[end] != '\t')
                ++end;
            const int valueLen = end - i - 1;
            switch (fact) {
            case '/':
                fp->flagtrycwd = 1;
                break;
            case 'r':
                fp->flagtryretr = 1;
                break;
            case 's':
                // A value that is not all digits leaves the size unknown without refusing the
                // line.
                if (isDigits(buf + i + 1, valueLen)) {
                    fp->sizetype = FTPPARSE_SIZE_BINARY;
                    fp->size = digitsValue(buf + i + 1, valueLen);
                }
                break;
            case 'm':
                if (isDigits(buf + i + 1, valueLen)) {
                    fp->mtimetype = FTPPARSE_MTIME_LOCAL;
                    fp->mtime = time_t(digitsValue(buf + i + 1, valueLen));
                }
                break;
            case 'i':
                fp->idtype = FTPPARSE_ID_FULL;
                fp->id = buf + i + 1;
                fp->idlen = valueLen;
                break;
            default:
                break;
            }
            i = end;
            continue;
        }
        ++i;
    }
    // No tab was met, so there is no name; facts already read stay in fp.
    return 0;
}

// VMS and MultiNet: "NAME.EXT;version size date time owner protection".
int parseVms(struct ftpparse *fp, const char *buf, int len, int semicolon)
{
    if (semicolon <= 0)
        return 0;
    int nameLen = semicolon;
    // "SRC.DIR;1" becomes the folder "SRC", and "A.TXT;3" the file "A.TXT". The length must exceed
    // 4 so that removing the suffix never leaves an empty name.
    if (nameLen > 4 && std::memcmp(buf + nameLen - 4, ".DIR", 4) == 0) {
        nameLen -= 4;
        fp->flagtrycwd = 1;
    } else {
        fp->flagtryretr = 1;
    }
    fp->name = buf;
    fp->namelen = nameLen;
    // The date "D-MON-YYYY HH:MM" among the fields that follow.
    const std::vector<ListToken> tokens = listTokens(buf + semicolon, len - semicolon);
    // The first field is the semicolon with the version. The search stops one short of the end
    // because a date counts only with a time in the field after it.
    for (size_t t = 0; t + 1 < tokens.size(); ++t) {
        const char *s = buf + semicolon + tokens[t].at;
        const int n = tokens[t].len;
        const char *d1 = static_cast<const char *>(std::memchr(s, '-', size_t(n)));
        if (!d1)
            continue;
        const char *d2 = static_cast<const char *>(std::memchr(d1 + 1, '-', size_t(s + n - d1 - 1)));
        // A distance of 4 between the hyphens means exactly three letters of month, as in
        // "5-JAN-2021", which getmonth() then reads.
        if (!d2 || d2 - d1 != 4 || !isDigits(s, int(d1 - s)) || !isDigits(d2 + 1, int(s + n - d2 - 1)))
            continue;
        const int m = getmonth(d1 + 1, 3);
        int hour = 0;
        int minute = 0;
        const char *ts = buf + semicolon + tokens[t + 1].at;
        if (m < 0 || !parseTimeOfDay(ts, tokens[t + 1].len, &hour, &minute))
            continue;
        fp->mtimetype = FTPPARSE_MTIME_REMOTEMINUTE;
        fp->mtime = time_t(totai(digitsValue(d2 + 1, int(s + n - d2 - 1)), m, digitsValue(s, int(d1 - s))) + hour * 3600LL
                           + minute * 60LL);
        break;
    }
    // A line whose date was not recognised is still accepted, with its time left unknown.
    return 1;
}

// MS-DOS and Windows: "MM-DD-YY  HH:MMxM  <DIR>|size  name".
int parseDos(struct ftpparse *fp, const char *buf, int len)
{
    const std::vector<ListToken> tokens = listTokens(buf, len);
    if (tokens.size() < 4)
        return 0;
    const char *date = buf + tokens[0].at;
    const int dateLen = tokens[0].len;
    // The length is tested first, so that the fixed positions 2 and 5 are known to lie inside the
    // field.
    if (dateLen < 8 || date[2] != '-' || date[5] != '-' || !isDigits(date, 2) || !isDigits(date + 3, 2)
        || !isDigits(date + 6, dateLen - 6))
        return 0;
    const char *time = buf + tokens[1].at;
    const int timeLen = tokens[1].len;
    if (timeLen < 6)
        return 0;
    const char meridiem = time[timeLen - 2];
    if ((meridiem != 'A' && meridiem != 'P') || time[timeLen - 1] != 'M')
        return 0;
    int hour = 0;
    int minute = 0;
    if (!parseTimeOfDay(time, timeLen - 2, &hour, &minute) || hour < 1 || hour > 12)
        return 0;
    // Noon and midnight are the special cases of the 12-hour clock: 12:30AM becomes 0:30, and
    // 12:30PM becomes 0 and then 12, giving 12:30.
    hour %= 12;
    if (meridiem == 'P')
        hour += 12;
    const ListToken &kind = tokens[2];
    if (buf[kind.at] == '<') {
        fp->flagtrycwd = 1;
    } else if (isDigits(buf + kind.at, kind.len)) {
        fp->flagtryretr = 1;
        fp->sizetype = FTPPARSE_SIZE_BINARY;
        fp->size = digitsValue(buf + kind.at, kind.len);
    } else {
        return 0;
    }
    fp->name = buf + tokens[3].at;
    // The name runs from the fourth field to the end of the line, inner spaces included.
    fp->namelen = len - tokens[3].at;
    long long year = digitsValue(date + 6, dateLen - 6);
    // Two-digit years turn at 50: 49 gives 2049 and 50 gives 1950. A longer year is taken as
    // written.
    if (dateLen - 6 == 2)
        year += year < 50 ? 2000 : 1900;
    const long long month = digitsValue(date, 2) - 1;
    // A month outside 01 to 12 costs only the time; the entry keeps its name and kind.
    if (month >= 0 && month < 12) {
        fp->mtimetype = FTPPARSE_MTIME_REMOTEMINUTE;
        fp->mtime = time_t(totai(year, month, digitsValue(date + 3, 2)) + hour * 3600LL + minute * 60LL);
    }
    return 1;
}

} // namespace

int getmonth(const char *buf, int len)
{
    if (len != 3)
        return -1;
    for (int m = 0; m < 12; ++m) {
        bool same = true;
        for (int i = 0; i < 3; ++i) {
            char c = buf[i];
            // Folded by hand for ASCII letters, so the result does not depend on the locale.
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (c != kMonthNames[m][i]) {
                same = false;
                break;
            }
        }
        if (same)
            return m;
    }
    return -1;
}

long long totai(long long year, long long month, long long mday)
{
    // Days from 1970-01-01 by the civil-calendar count (March-based years).
    if (month >= 2)
        month -= 2;
    else {
        // January and February count as months 10 and 11 of the year before, which puts the leap
        // day at the end of the counted year.
        month += 10;
        --year;
    }
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yoe = year - era * 400;
    const long long doy = (153 * month + 2) / 5 + mday - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year is 1969 and the month 10, so era is 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 gives day 0.
    const long long days = era * 146097 + doe - 719468;
    return days * 86400;
}

long long guesstai(long long month, long long mday)
{
    static const long long now = static_cast<long long>(::time(nullptr));
    struct tm parts {};
    const time_t t = time_t(now);
    ::gmtime_r(&t, &parts);
    // If today is 10 March 2024, "Dec 20" stays in 2023, 81 days ago, but "Mar 1" of 2023 lies 375
    // days back and is passed over for 2024. The loop ends because each later year brings the date
    // nearer or into the future.
    for (long long year = parts.tm_year + 1900 - 1;; ++year) {
        const long long when = totai(year, month, mday);
        if (now - when < 350LL * 86400)
            return when;
    }
}

int ftpparse(struct ftpparse *fp, const char *buf, int len)
{
    *fp = {};
    // The record has been cleared by now, so a refused null or one-byte line leaves nothing from
    // an earlier call.
    if (!buf || len < 2)
        return 0;
    switch (buf[0]) {
    case '+':
        return parseEplf(fp, buf, len);
    case 'b':
    case 'c':
    case 'd':
    case 'l':
    case 'p':
    case 's':
    case '-':
        if (parseUnixStyle(fp, buf, len))
            return 1;
        *fp = {};
        return 0;
    default:
        break;
    }
    // Tested before the leading digit, so that a VMS name such as "2A.TXT;1" reaches parseVms()
    // and not the DOS parser.
    if (const void *semicolon = std::memchr(buf, ';', size_t(len)))
        return parseVms(fp, buf, len, int(static_cast<const char *>(semicolon) - buf));
    if (buf[0] >= '0' && buf[0] <= '9') {
        if (parseDos(fp, buf, len))
            return 1;
        *fp = {};
    }
    return 0;
}
