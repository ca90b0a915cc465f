// The parts of an absolute URL that cookies and proxies look at.
#pragma once

#include <string>

#include "common/text_util.h"

namespace cef_engine {

struct UrlParts {
    bool valid = false;
    std::string scheme;  // lower case
    std::string host;    // lower case, IPv6 without brackets
    int port = 0;        // explicit or the scheme's default (0 when unknown)
    std::string path;    // "/" when absent; no query or fragment
};

UrlParts ParseUrl(const std::string& url);
// True for a dotted IPv4 address or an IPv6 address.
bool IsIpAddress(const std::string& host);
// "%XX" escapes turned into their bytes; a "%" without two hex digits stays as it is.
std::string PercentDecode(const std::string& s);

}  // namespace cef_engine
