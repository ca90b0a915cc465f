// Time as CEF passes it: broken-down UTC fields, convertible to and from time_t and seconds as a double.
#pragma once

#include <ctime>

typedef struct _cef_time_t {
    int year;          // four digits
    int month;         // 1..12
    int day_of_week;   // 0 Sunday .. 6 Saturday
    int day_of_month;  // 1..31
    int hour;
    int minute;
    int second;
    int millisecond;
} cef_time_t;

// Return 1 on success, 0 for a null argument or a time outside what time_t holds.
int cef_time_to_timet(const cef_time_t* cef_time, time_t* time);
int cef_time_from_timet(time_t time, cef_time_t* cef_time);
int cef_time_to_doublet(const cef_time_t* cef_time, double* time);
int cef_time_from_doublet(double time, cef_time_t* cef_time);
int cef_time_now(cef_time_t* cef_time);

class CefTime : public cef_time_t {
public:
    CefTime() : cef_time_t() {}
    CefTime(const cef_time_t& r) : cef_time_t(r) {}
    explicit CefTime(time_t r) : cef_time_t() { SetTimeT(r); }
    explicit CefTime(double r) : cef_time_t() { SetDoubleT(r); }

    void SetTimeT(time_t r) { cef_time_from_timet(r, this); }
    time_t GetTimeT() const {
        time_t t = 0;
        cef_time_to_timet(this, &t);
        return t;
    }
    void SetDoubleT(double r) { cef_time_from_doublet(r, this); }
    double GetDoubleT() const {
        double t = 0;
        cef_time_to_doublet(this, &t);
        return t;
    }
    void Now() { cef_time_now(this); }
};
