// A proxy auto-config script: FindProxyForURL evaluated in a Duktape heap of its own, with the standard
// helpers, a time budget per call and a memory cap, so a looping or hostile script ends in a result.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace cef_engine {

// One entry of a PAC result ("DIRECT", "PROXY h:p", ...).
struct ProxyServer {
    enum Scheme { DIRECT, HTTP, HTTPS, SOCKS4, SOCKS5 };
    Scheme scheme = DIRECT;
    std::string host;
    int port = 0;
    // For CURLOPT_PROXY: "" for DIRECT (no proxy at all), "http://h:p", "socks5h://h:p", ...
    std::string ToCurlProxy() const;
    bool operator==(const ProxyServer& o) const { return scheme == o.scheme && host == o.host && port == o.port; }
};

// "PROXY a:8080; SOCKS5 b:1080; DIRECT" in order; unknown or broken entries are skipped.
std::vector<ProxyServer> ParsePacResult(const std::string& result);
// "h:p" or "[v6]:p"; default_port when no port is given. False for an empty or malformed text.
bool ParseHostPort(const std::string& text, int default_port, std::string* host, int* port);

class PacScript {
public:
    struct Options {
        unsigned budgetMs = 2000;             // for loading the script and for each call
        size_t memoryLimit = 64u << 20;       // bytes the script's heap may hold
        int64_t fixedNowMs = 0;               // the clock of the date and time helpers; 0: the real one
        // dnsResolve; default: the system's resolver (IPv4). Empty result: unresolvable.
        std::function<std::string(const std::string&)> resolve;
        std::string myIp;                     // myIpAddress; default: the first IPv4 address of this host
    };

    explicit PacScript(Options options);
    PacScript() : PacScript(Options()) {}
    ~PacScript();
    PacScript(const PacScript&) = delete;
    PacScript& operator=(const PacScript&) = delete;

    // Runs the script's top level. False (with error) when it does not compile, throws, runs out of
    // budget or defines no FindProxyForURL.
    bool Load(const std::string& script, std::string* error);
    // FindProxyForURL(url, host) as a string; false when it throws, runs out of budget or gives no string.
    // Once a call has run out of budget, every later call fails at once.
    bool FindProxyForURL(const std::string& url, const std::string& host, std::string* result, std::string* error);

    // Whether scripts that never end can be stopped (Duktape built with its timeout hook).
    static bool HasTimeLimit();

    // Used by the native helpers.
    std::string Resolve(const std::string& host);
    std::string MyIp();
    double NowMs();

    // Allocation accounting of the heap (used by its allocator).
    size_t m_used = 0;
    size_t m_limit = 0;

private:
    bool Run(const std::function<bool()>& body);

    Options m_options;
    void* m_ctx = nullptr;  // duk_context
    bool m_loaded = false;
    bool m_outOfTime = false;
    std::mutex m_lock;
};

}  // namespace cef_engine
