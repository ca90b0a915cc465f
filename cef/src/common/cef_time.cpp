/*
 * Converts between cef_time_t's broken-down date and time fields and seconds since 1970, as time_t
 * or double, always passing through a signed millisecond count. DaysFromCivil and CivilFromDays
 * map dates to day numbers in 400-year cycles of 146097 days. FromMillis uses floor division so
 * that times before 1970 land on the right day. cef_time_now reads the system clock as a FILETIME.
 */
#include "include/internal/cef_time.h"

#include <windows.h>

#include <cmath>
#include <cstdint>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March so the leap day ends the year. For 1970-01-01 this gives year 1969,
    // yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int* y, int* m, int* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
}

bool ToMillis(const cef_time_t* t, int64_t* ms) {
    // Only month and day of month are range-checked. day_of_week is ignored, and hour, minute,
    // second or a day past the month's end carry over, so 1970-02-31 gives 3 March.
    if (!t || t->month < 1 || t->month > 12 || t->day_of_month < 1 || t->day_of_month > 31) return false;
    int64_t days = DaysFromCivil(t->year, static_cast<unsigned>(t->month), static_cast<unsigned>(t->day_of_month));
    *ms = ((days * 24 + t->hour) * 60 + t->minute) * 60000 + static_cast<int64_t>(t->second) * 1000 + t->millisecond;
    return true;
}

void FromMillis(int64_t ms, cef_time_t* t) {
    // Floor division: ms = -1 gives days = -1 and rest = 86399999, that is 1969-12-31
    // 23:59:59.999.
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t rest = ms - days * 86400000;
    CivilFromDays(days, &t->year, &t->month, &t->day_of_month);
    // 0 is Sunday; days = -1 gives (-1 + 11) % 7 = 3, a Wednesday.
    t->day_of_week = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    t->hour = static_cast<int>(rest / 3600000);
    t->minute = static_cast<int>(rest / 60000 % 60);
    t->second = static_cast<int>(rest / 1000 % 60);
    t->millisecond = static_cast<int>(rest % 1000);
}

}  // namespace

int cef_time_to_timet(const cef_time_t* cef_time, time_t* time) {
    int64_t ms = 0;
    if (!time || !ToMillis(cef_time, &ms)) return 0;
    *time = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    return 1;
}

int cef_time_from_timet(time_t time, cef_time_t* cef_time) {
    if (!cef_time) return 0;
    FromMillis(static_cast<int64_t>(time) * 1000, cef_time);
    return 1;
}

int cef_time_to_doublet(const cef_time_t* cef_time, double* time) {
    int64_t ms = 0;
    if (!time || !ToMillis(cef_time, &ms)) return 0;
    *time = static_cast<double>(ms) / 1000.0;
    return 1;
}

int cef_time_from_doublet(double time, cef_time_t* cef_time) {
    if (!cef_time || !std::isfinite(time)) return 0;
    // floor keeps the same rounding for fractions of a millisecond: -0.0005 s becomes -1 ms.
    FromMillis(static_cast<int64_t>(std::floor(time * 1000.0)), cef_time);
    return 1;
}

int cef_time_now(cef_time_t* cef_time) {
    if (!cef_time) return 0;
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER v;
    v.LowPart = ft.dwLowDateTime;
    v.HighPart = ft.dwHighDateTime;
    // 100 ns units since 1601 -> milliseconds since 1970
    int64_t ms = static_cast<int64_t>(v.QuadPart / 10000) - 11644473600000LL;
    FromMillis(ms, cef_time);
    return 1;
}
