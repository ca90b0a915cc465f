/*
 * Splits absolute URLs into a lower-cased scheme, host, port and path, and provides the IP-literal
 * test and the percent decoding that the proxy code uses.
 */
#include "net/url_parts.h"

#include <cctype>
#include <cstdlib>

namespace cef_engine {

bool IsIpAddress(const std::string& host) {
    if (host.find(':') != std::string::npos) return true;
    int parts = 0;
    size_t i = 0;
    while (i <= host.size()) {
        size_t dot = host.find('.', i);
        std::string part = host.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            atoi(part.c_str()) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

// valid stays false on a missing or leading colon, a scheme character other than alphanumerics and
// "+-.", no "//" after the scheme, an unclosed bracket, an empty host, a forbidden host character
// or a bad port. scheme may already be set in the result when it fails.
UrlParts ParseUrl(const std::string& url) {
    UrlParts u;
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return u;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return u;
    }
    u.scheme = AsciiLower(url.substr(0, colon));
    if (url.compare(colon + 1, 2, "//") != 0) return u;
    size_t start = colon + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    std::string portText;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return u;
        u.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return u;
            portText = authority.substr(close + 2);
        }
    } else {
        // Without brackets the last colon separates the port. With no colon, pc is npos and the
        // whole authority becomes the host.
        size_t pc = authority.rfind(':');
        u.host = authority.substr(0, pc);
        if (pc != std::string::npos) portText = authority.substr(pc + 1);
    }
    u.host = AsciiLower(u.host);
    while (!u.host.empty() && u.host.back() == '.') u.host.pop_back();  // "x.com." is "x.com"
    if (u.host.empty() || u.host.find_first_of(" \t\r\n%<>\\^`{|}\"") != std::string::npos) return u;
    if (!portText.empty()) {
        // At most five digits, then the range 1 to 65535, so ":0" and ":99999" fail. An empty port
        // after ':' counts as none and takes the scheme's default.
        if (portText.find_first_not_of("0123456789") != std::string::npos || portText.size() > 5) return u;
        u.port = atoi(portText.c_str());
        if (u.port <= 0 || u.port > 65535) return u;
    } else if (u.scheme == "http" || u.scheme == "ws") {
        u.port = 80;
    } else if (u.scheme == "https" || u.scheme == "wss") {
        u.port = 443;
    } else if (u.scheme == "ftp") {
        u.port = 21;
    }
    if (end == std::string::npos || url[end] != '/') {
        u.path = "/";
    } else {
        size_t pend = url.find_first_of("?#", end);
        u.path = url.substr(end, pend == std::string::npos ? std::string::npos : pend - end);
    }
    u.valid = true;
    return u;
}

std::string PercentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace cef_engine
