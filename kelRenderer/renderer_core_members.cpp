// Members of the browser core's classes that only the renderer executable's build carries.
#include <algorithm>

#include "cef_v8_retval.h"
#include "client_app_renderer.h"
#include "web_client.h"

void CWebClient::NotifyContainer() {
    ContainerCall container(this);
    if (container) container->OnAfterCreated(Self(), m_tag);
}

void ClientAppRenderer::AddUniqueName(const CefString& name) {
    std::string utf8 = name.ToString();
    if (std::find(m_strings.begin(), m_strings.end(), utf8) == m_strings.end()) m_strings.push_back(utf8);
}

void ClientAppRenderer::StoreReference(CefRefPtr<CefDictionaryValue> dictionary) {
    // Nothing to copy: what is kept stays.
    if (!dictionary) return;
    CefRefPtr<CefDictionaryValue> copy = dictionary->Copy(false);
    if (copy) m_reference = copy;
}

namespace {
// The room a record has: the memory it lies in, never more than the mapping's 64 MiB.
size_t RecordRoom(const void* record) {
    size_t size = MappedViewSize(record);
    return size < kRetvalRecordCapacity ? size : kRetvalRecordCapacity;
}
}  // namespace

void CCefV8Retval::SaveTo(RetvalRecord* record) const { WriteRetvalRecord(*this, record, RecordRoom(record)); }

void CCefV8Retval::LoadFrom(const RetvalRecord* record) {
    if (!record) return;
    ReadRetvalRecord(record, RecordRoom(record), this);
}
