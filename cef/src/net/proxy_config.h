// Which proxy a request takes: the Chromium proxy switches of the command line, or else the request
// context's "proxy" preference (system, direct, fixed_servers, pac_script, auto_detect).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_command_line.h"
#include "include/cef_values.h"
#include "net/pac_script.h"

namespace cef_engine {

struct ProxySettings {
    enum Mode { SYSTEM, DIRECT, FIXED_SERVERS, PAC_SCRIPT, AUTO_DETECT };
    Mode mode = SYSTEM;
    std::string server;      // fixed_servers rules: "h:p", "http=h:p;https=h2:p2", "socks5://h:p", ...
    std::string bypassList;  // "<local>;*.x.com;10.0.0.0/8"
    std::string pacUrl;
    bool fromCommandLine = false;

    // As the "proxy" preference dictionary ({"mode": ..., "server": ..., "pac_url": ..., "bypass_list": ...}).
    CefRefPtr<CefDictionaryValue> ToDictionary() const;
};

// True when the command line holds one of the proxy switches; they are read in Chromium's order:
// no-proxy-server, proxy-pac-url, proxy-auto-detect, proxy-server (with proxy-bypass-list).
bool ProxySettingsFromCommandLine(CefRefPtr<CefCommandLine> command_line, ProxySettings* out);
// The "proxy" preference; a missing, non-dictionary or unknown mode counts as "system".
ProxySettings ProxySettingsFromPreference(CefRefPtr<CefValue> value);

// The proxies for url under fixed_servers rules, in the order to try them; DIRECT when none applies.
std::vector<ProxyServer> FixedServersFor(const std::string& rules, const std::string& bypass, const std::string& url);
// Whether the bypass list sends url direct.
bool BypassMatches(const std::string& bypass, const std::string& url);

class ProxyService {
public:
    // Fetches a PAC file (direct, never through a proxy); false on any failure.
    typedef std::function<bool(const std::string& url, std::string* body)> FetchFn;
    ProxyService(FetchFn fetch, PacScript::Options pacOptions = PacScript::Options());

    // Switches from the command line win over every later preference.
    void SetCommandLine(CefRefPtr<CefCommandLine> command_line);
    bool HasCommandLineProxy();
    // The preference changed (UI thread).
    void SetPreference(CefRefPtr<CefValue> value);
    ProxySettings Effective();

    // The proxies to try for url, in order; never empty (DIRECT when nothing else applies). Any thread;
    // a PAC file is fetched on first use and its evaluation is bounded in time.
    std::vector<ProxyServer> ProxiesForUrl(const std::string& url);

private:
    std::shared_ptr<PacScript> PacFor(const std::string& pacUrl);

    FetchFn m_fetch;
    PacScript::Options m_pacOptions;
    std::mutex m_lock;
    bool m_haveCommandLine = false;
    ProxySettings m_commandLine;
    ProxySettings m_preference;
    // The current PAC script (null when its fetch or load failed) and when that was tried.
    std::mutex m_pacLock;  // serialises fetches; taken before m_lock
    std::string m_pacUrl;
    std::shared_ptr<PacScript> m_pac;
    bool m_pacTried = false;
    uint64_t m_pacTriedAt = 0;
};

// The engine's service (the command line of the running engine); null without the engine.
ProxyService* GlobalProxyService();
// Fetches http(s), file: and data: PAC URLs, always direct, bounded in time and size.
bool FetchPacFile(const std::string& url, std::string* body);

}  // namespace cef_engine
