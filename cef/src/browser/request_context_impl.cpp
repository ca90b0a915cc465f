#include "include/cef_request_context.h"

#include <mutex>

#include "browser/context.h"
#include "common/value_node.h"

namespace cef_engine {
namespace {

// The global request context: its preferences live for the process.
class RequestContextImpl : public CefRequestContext {
public:
    RequestContextImpl() {
        CefRefPtr<CefDictionaryValue> proxy = CefDictionaryValue::Create();
        proxy->SetString(L"mode", L"system");
        CefRefPtr<CefValue> v = CefValue::Create();
        v->SetDictionary(proxy);
        m_prefs[L"proxy"] = v;
    }
    bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
    bool IsGlobal() override { return true; }
    CefString GetCachePath() override {
        BrowserContext* ctx = Context();
        return ctx ? ctx->settings.cache_path : CefString();
    }
    bool HasPreference(const CefString& name) override {
        if (!OnUIThread()) return false;
        std::lock_guard<std::mutex> l(m_lock);
        return m_prefs.count(name.ToWString()) > 0;
    }
    CefRefPtr<CefValue> GetPreference(const CefString& name) override {
        if (!OnUIThread()) return nullptr;
        std::lock_guard<std::mutex> l(m_lock);
        auto it = m_prefs.find(name.ToWString());
        return it == m_prefs.end() ? nullptr : it->second->Copy();
    }
    CefRefPtr<CefDictionaryValue> GetAllPreferences(bool) override {
        CefRefPtr<CefDictionaryValue> all = CefDictionaryValue::Create();
        if (!OnUIThread()) return all;
        std::lock_guard<std::mutex> l(m_lock);
        for (auto& kv : m_prefs) all->SetValue(kv.first, kv.second);
        return all;
    }
    bool CanSetPreference(const CefString& name) override {
        return OnUIThread() && name.ToWString() == L"proxy";
    }
    bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override {
        if (!OnUIThread()) {
            error = L"Called on incorrect thread";
            return false;
        }
        std::wstring key = name.ToWString();
        if (key != L"proxy") {
            error = L"Trying to modify an unregistered preference: " + key;
            return false;
        }
        if (value && value->GetType() != VTYPE_DICTIONARY) {
            error = L"Trying to set a preference of type " + std::to_wstring(value->GetType()) +
                    L" to value of type " + std::to_wstring(VTYPE_DICTIONARY);
            return false;
        }
        std::lock_guard<std::mutex> l(m_lock);
        if (!value) {
            CefRefPtr<CefDictionaryValue> proxy = CefDictionaryValue::Create();
            proxy->SetString(L"mode", L"system");
            value = CefValue::Create();
            value->SetDictionary(proxy);
        }
        m_prefs[key] = value->Copy();
        return true;
    }

private:
    std::mutex m_lock;
    std::map<std::wstring, CefRefPtr<CefValue>> m_prefs;
    IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

}  // namespace
}  // namespace cef_engine

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
    static CefRefPtr<CefRequestContext>* global = new CefRefPtr<CefRequestContext>(new cef_engine::RequestContextImpl);
    return *global;
}
