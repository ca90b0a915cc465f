// Two threads on one tree of values, for the value tree's tests under Wine and natively under sanitizers.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "include/cef_values.h"

namespace cef_test {

// One thread changes a list and sets a value anew while this one copies the list into others (by setting it)
// and reads the value, until both have done rounds; the number of reads that were not of a whole value.
inline int ValueTreeStress(long rounds, long* changes_made) {
    CefRefPtr<CefListValue> shared = CefListValue::Create();
    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetInt("k", 1);
    CefRefPtr<CefValue> slot = dict->GetValue("k");
    const std::wstring prefix = L"a string of more than seven characters ";
    std::atomic<bool> stop{false};
    std::atomic<long> changes{0};
    std::thread changer([&]() {
        for (int k = 0; !stop; ++k) {
            for (int j = 0; j < 64; ++j) shared->SetString(j, std::wstring(16 + j, L'a' + k % 26));
            shared->SetSize(k % 3 == 0 ? 0 : 32);
            if (k % 2) slot->SetString(prefix + std::to_wstring(k));
            else slot->SetInt(k);
            ++changes;
        }
    });
    CefRefPtr<CefListValue> target = CefListValue::Create();
    CefRefPtr<CefDictionaryValue> targetDict = CefDictionaryValue::Create();
    int bad = 0;
    auto start = std::chrono::steady_clock::now();
    for (long round = 0; changes < rounds || round < rounds; ++round) {
        if (!target->SetList(0, shared) || !targetDict->SetList("copy", shared)) ++bad;
        CefRefPtr<CefListValue> copy = target->GetList(0);
        size_t n = copy->GetSize();
        for (size_t j = 0; j < n; ++j) {
            CefValueType t = copy->GetType(j);
            if (t != VTYPE_STRING && t != VTYPE_NULL) ++bad;
        }
        CefValueType t = dict->GetType("k");
        if (t != VTYPE_INT && t != VTYPE_STRING) ++bad;
        // A string read whole: empty (an int meanwhile) or one the other thread set.
        std::wstring s = dict->GetString("k").ToWString();
        if (!s.empty() && s.compare(0, prefix.size(), prefix) != 0) ++bad;
        if (dict->GetInt("k") < 0) ++bad;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) break;
    }
    stop = true;
    changer.join();
    *changes_made = changes;
    return bad;
}

}  // namespace cef_test
