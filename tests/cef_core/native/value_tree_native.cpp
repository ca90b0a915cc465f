// The value tree built for Linux (windows.h stubbed here) under the thread or address sanitizer: two threads on
// one tree, and a tree encoded while another thread changes it, decoded again. Exit status 0 when every read
// was whole and the sanitizer reported nothing.
#include <cstdio>
#include <string>
#include <thread>

#include "common/value_node.h"
#include "value_stress.h"

int main() {
    long changes = 0;
    int bad = cef_test::ValueTreeStress(300, &changes);
    printf("two threads: %d reads not whole, %ld changes made meanwhile\n", bad, changes);

    CefRefPtr<CefListValue> list = CefListValue::Create();
    for (int k = 0; k < 2000; ++k) list->SetString(k, std::wstring(k % 3 ? 20 : 40000, L'a' + k % 26));
    CefRefPtr<CefListValue> root = CefListValue::Create();
    root->SetList(0, list);
    list = root->GetList(0);
    std::atomic<bool> stop{false};
    std::thread changer([&]() {
        for (int k = 0; !stop; ++k) {
            list->Remove(static_cast<size_t>(k * 7919) % (list->GetSize() + 1));
            if (CefRefPtr<CefValue> v = list->GetValue(k % 50)) v->SetInt(k);
        }
    });
    int refused = 0;
    for (int round = 0; round < 10; ++round) {
        std::string wire;
        cef_engine::Serialize(cef_engine::NodeOf(root), wire);
        size_t pos = 0;
        if (!cef_engine::Deserialize(wire, pos, cef_engine::ValueLimits{100, 1u << 20}) || pos != wire.size())
            ++refused;
    }
    stop = true;
    changer.join();
    printf("a changing tree encoded 10 times: %d not read back\n", refused);
    return bad || refused ? 1 : 0;
}
