// Proxy selection of CWebClient.
#include "web_client.h"

#include <mutex>

// The PAC address and two further texts of the last selection; only the first is used.
CefString g_pacProxyStrings[3];

namespace {
std::mutex g_pacProxyLock;
}

void CWebClient::SetPacProxy(CefString pacUrl, CefString second, CefString third) {
    std::lock_guard<std::mutex> hold(g_pacProxyLock);
    g_pacProxyStrings[0] = pacUrl;
    g_pacProxyStrings[1] = second;
    g_pacProxyStrings[2] = third;
}
