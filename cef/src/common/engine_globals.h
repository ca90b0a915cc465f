// Process-wide pieces of the engine shared by the browser and renderer sides.
#pragma once

#include <string>

#include "include/cef_command_line.h"
#include "include/cef_process_message.h"
#include "common/value_node.h"

namespace cef_engine {

// The process's command line (read-only); set by CefExecuteProcess/CefInitialize.
CefRefPtr<CefCommandLine> GlobalCommandLine();
void SetGlobalCommandLine(CefRefPtr<CefCommandLine> command_line);
CefRefPtr<CefCommandLine> MakeReadOnlyCommandLine(CefRefPtr<CefCommandLine> source);

CefRefPtr<CefProcessMessage> MakeReceivedMessage(const CefString& name, const NodePtr& args);

// Names of the engine's own switches and channel messages.
extern const wchar_t kChannelSwitch[];
extern const wchar_t kRendererClientIdSwitch[];
extern const wchar_t kPopupLimitSwitch[];  // browser process: how many popup browsers pages may keep open
extern const wchar_t kRendererLimitSwitch[];  // browser process: past how many renderers popups are refused

}  // namespace cef_engine
