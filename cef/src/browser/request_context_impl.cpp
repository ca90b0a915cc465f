/*
 * Implements the process-wide request context. Its preferences sit in a map guarded by a mutex,
 * and the only key is "proxy", seeded with a dictionary whose "mode" is "system". Every preference
 * call returns early when not on the UI thread. A proxy value parsed from the command line takes
 * the place of the stored one on reads and blocks writes. A successful write stores a copy and
 * hands a second copy to OnProxyPreferenceChanged.
 */
#include "include/cef_request_context.h"

#include <mutex>

#include "browser/context.h"
#include "common/value_node.h"
#include "net/network_hooks.h"
#include "net/proxy_config.h"

namespace cef_engine {
namespace {

// The global request context: its preferences live for the process.
class RequestContextImpl : public CefRequestContext {
public:
    // This is the only key ever put in the map, since SetPreference changes existing entries and
    // never adds one, so any other name counts as unregistered.
    RequestContextImpl() { m_prefs[L"proxy"] = DefaultProxy(); }
    bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
    bool IsGlobal() override { return true; }
    CefString GetCachePath() override {
        BrowserContext* ctx = Context();
        // With no browser context an empty string is returned rather than a path.
        return ctx ? CefString(&ctx->settings.cache_path) : CefString();
    }
    // Preferences live on the UI thread, as in CEF: elsewhere these answer false or null and set no error.
    bool HasPreference(const CefString& name) override {
        if (!OnUIThread()) return false;
        std::lock_guard<std::mutex> l(m_lock);
        return m_prefs.count(name.ToWString()) > 0;
    }
    CefRefPtr<CefValue> GetPreference(const CefString& name) override {
        if (!OnUIThread()) return nullptr;
        // A command-line proxy value wins over the stored one, and the stored value is returned as
        // a copy so the caller cannot alter the map.
        if (CefRefPtr<CefValue> forced = CommandLineValue(name)) return forced;
        std::lock_guard<std::mutex> l(m_lock);
        auto it = m_prefs.find(name.ToWString());
        return it == m_prefs.end() ? nullptr : it->second->Copy();
    }
    CefRefPtr<CefDictionaryValue> GetAllPreferences(bool) override {
        CefRefPtr<CefDictionaryValue> all = CefDictionaryValue::Create();
        // Off the UI thread this gives an empty dictionary rather than null; the bool argument is
        // ignored either way.
        if (!OnUIThread()) return all;
        std::lock_guard<std::mutex> l(m_lock);
        for (auto& kv : m_prefs) {
            CefRefPtr<CefValue> forced = CommandLineValue(kv.first);
            all->SetValue(kv.first, forced ? forced : kv.second->Copy());
        }
        return all;
    }
    bool CanSetPreference(const CefString& name) override {
        if (!OnUIThread()) return false;
        std::lock_guard<std::mutex> l(m_lock);
        // A preference is settable only when it is registered and no command-line switch forces
        // its value.
        return m_prefs.count(name.ToWString()) > 0 && !CommandLineValue(name);
    }
    bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override {
        if (!OnUIThread()) return false;
        std::wstring key = name.ToWString();
        std::lock_guard<std::mutex> l(m_lock);
        auto it = m_prefs.find(key);
        if (it == m_prefs.end()) {
            error = L"Trying to modify an unregistered preference";
            return false;
        }
        if (CommandLineValue(name)) {
            // A proxy switch on the command line outranks the preference, as in Chromium.
            error = L"Trying to modify a preference that is not user modifiable";
            return false;
        }
        // A null value skips the validity and type checks below and resets the preference instead.
        if (value && !value->IsValid()) {
            error = L"A valid value is required";
            return false;
        }
        // The new value must match the stored type: setting "proxy" to a string fails with "Trying
        // to set a preference of type DICTIONARY to value of type STRING".
        if (value && value->GetType() != it->second->GetType()) {
            error = L"Trying to set a preference of type " + TypeName(it->second->GetType()) + L" to value of type " +
                    TypeName(value->GetType());
            return false;
        }
        it->second = value ? value->Copy() : DefaultProxy();  // null resets to the default
        // The listener gets its own copy, so later changes to the stored value do not reach it.
        OnProxyPreferenceChanged(it->second->Copy());
        return true;
    }

private:
    static CefRefPtr<CefValue> DefaultProxy() {
        CefRefPtr<CefDictionaryValue> proxy = CefDictionaryValue::Create();
        proxy->SetString(L"mode", L"system");
        CefRefPtr<CefValue> v = CefValue::Create();
        v->SetDictionary(proxy);
        return v;
    }
    // The value a command-line switch forces on a preference, or null.
    static CefRefPtr<CefValue> CommandLineValue(const CefString& name) {
        BrowserContext* ctx = Context();
        ProxySettings s;
        // Null for any name but "proxy", when no context exists, or when
        // ProxySettingsFromCommandLine returns false.
        if (name.ToWString() != L"proxy" || !ctx || !ProxySettingsFromCommandLine(ctx->commandLine, &s)) return nullptr;
        CefRefPtr<CefValue> v = CefValue::Create();
        v->SetDictionary(s.ToDictionary());
        return v;
    }
    static std::wstring TypeName(CefValueType type) {
        switch (type) {
            case VTYPE_NULL: return L"NULL";
            case VTYPE_BOOL: return L"BOOLEAN";
            case VTYPE_INT: return L"INTEGER";
            case VTYPE_DOUBLE: return L"DOUBLE";
            case VTYPE_STRING: return L"STRING";
            case VTYPE_BINARY: return L"BINARY";
            case VTYPE_DICTIONARY: return L"DICTIONARY";
            case VTYPE_LIST: return L"LIST";
            default: return L"UNKNOWN";
        }
    }

    std::mutex m_lock;
    std::map<std::wstring, CefRefPtr<CefValue>> m_prefs;
    IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

}  // namespace
}  // namespace cef_engine

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
    // The holder is allocated on the heap and never deleted, so the context is never released, not
    // even during static destruction at exit.
    static CefRefPtr<CefRequestContext>* global = new CefRefPtr<CefRequestContext>(new cef_engine::RequestContextImpl);
    return *global;
}
