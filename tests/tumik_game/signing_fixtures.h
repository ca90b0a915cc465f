// The signed executables that make_signed_fixtures.sh builds, and the test CA they chain to.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "test_env.h"

namespace signing_fixtures {

// Folder beside the test executable, e.g. Dir(L"signed") gives "<exe dir>\signed".
inline std::wstring Dir(const wchar_t* folder) { return kel_test::ExecutableDir() + L"\\" + folder; }

// Trusts the test CA in this prefix's Root store, as an installed publisher's CA would be.
inline bool TrustTestCa(const std::wstring& caDer) {
    std::string der;
    // An unreadable file and an empty one both count as failure, before any store is opened.
    if (!kel_test::ReadFileBytes(caDer, &der) || der.empty()) return false;
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) return false;
    // CERT_STORE_ADD_REPLACE_EXISTING lets repeated runs succeed when the CA is already in the
    // store.
    BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                    reinterpret_cast<const BYTE*>(der.data()),
                                                    static_cast<DWORD>(der.size()),
                                                    CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    ::CertCloseStore(store, 0);
    return added != FALSE;
}

// Standard Base64 with '=' padding: each three bytes become four characters, e.g. "M" gives "TQ=="
// and "" gives "".
inline std::string Base64(const std::string& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Testing i + 2 < size, rather than i < size - 2, avoids the unsigned wrap for inputs shorter
    // than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    // One byte left gives two characters and "=="; two bytes left give three characters and "=".
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// Serves bytes (binary) from the test HTTP server at path with the given status.
inline bool ServeBytes(const std::string& path, int status, const std::string& bytes) {
    // Base64 keeps binary bytes out of the JSON string; path goes in as it stands, so it must hold
    // no quote or backslash.
    std::string json = "{\"path\": \"" + path + "\", \"status\": " + std::to_string(status) +
                       ", \"headers\": {\"Content-Type\": \"application/octet-stream\"}, \"body_b64\": \"" +
                       Base64(bytes) + "\"}";
    kel_test::HttpResult r = kel_test::HttpPost(kel_test::HttpBase() + "/_/script", json);
    // Success needs both a reachable server and a 200 answer to the script request.
    return r.ok && r.status == 200;
}

}  // namespace signing_fixtures
