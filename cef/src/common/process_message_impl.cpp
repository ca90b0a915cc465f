/*
 * Process messages as a name plus an argument list and a read-only flag: Create gives a writable
 * message with a new empty list, while MakeReceivedMessage wraps a received value tree as a
 * read-only message.
 */
#include "include/cef_process_message.h"
#include "common/value_node.h"

namespace cef_engine {
namespace {

class ProcessMessageImpl : public CefProcessMessage {
public:
    ProcessMessageImpl(const CefString& name, CefRefPtr<CefListValue> args, bool ro)
        : m_name(name), m_args(args), m_ro(ro) {}
    bool IsValid() override { return true; }
    bool IsReadOnly() override { return m_ro; }
    // A copy is writable even when the source message is read-only, and it gets its own copy of
    // the arguments.
    CefRefPtr<CefProcessMessage> Copy() override { return new ProcessMessageImpl(m_name, m_args->Copy(), false); }
    CefString GetName() override { return m_name; }
    CefRefPtr<CefListValue> GetArgumentList() override { return m_args; }

private:
    CefString m_name;
    CefRefPtr<CefListValue> m_args;
    bool m_ro;
    IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

}  // namespace

// A message as it arrives from the other process: read-only, like CEF's.
CefRefPtr<CefProcessMessage> MakeReceivedMessage(const CefString& name, const NodePtr& args) {
    // Null args become a new empty list node, so a received message always has an argument list.
    return new ProcessMessageImpl(name, WrapList(args ? args : NewNode(VTYPE_LIST), true), true);
}

}  // namespace cef_engine

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
    return new cef_engine::ProcessMessageImpl(name, CefListValue::Create(), false);
}
