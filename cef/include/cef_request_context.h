#pragma once

#include "include/cef_base.h"
#include "include/cef_values.h"

// The browsers' shared network state and preferences. Preference methods run on the UI thread.
class CefRequestContext : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefRequestContext> GetGlobalContext();

    virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
    virtual bool IsGlobal() = 0;
    virtual CefString GetCachePath() = 0;
    virtual bool HasPreference(const CefString& name) = 0;
    // A writable copy; null when there is no such preference.
    virtual CefRefPtr<CefValue> GetPreference(const CefString& name) = 0;
    virtual CefRefPtr<CefDictionaryValue> GetAllPreferences(bool include_defaults) = 0;
    virtual bool CanSetPreference(const CefString& name) = 0;
    // False with error set when the value is refused.
    virtual bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) = 0;
};
