// The signed executables that make_signed_fixtures.sh builds, and the test CA they chain to.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

#include "test_env.h"

namespace signing_fixtures {

inline std::wstring Dir(const wchar_t* folder) { return kel_test::ExecutableDir() + L"\\" + folder; }

// Trusts the test CA in this prefix's Root store, as an installed publisher's CA would be.
inline bool TrustTestCa(const std::wstring& caDer) {
    std::string der;
    if (!kel_test::ReadFileBytes(caDer, &der) || der.empty()) return false;
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) return false;
    BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                    reinterpret_cast<const BYTE*>(der.data()),
                                                    static_cast<DWORD>(der.size()),
                                                    CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    ::CertCloseStore(store, 0);
    return added != FALSE;
}

}  // namespace signing_fixtures
