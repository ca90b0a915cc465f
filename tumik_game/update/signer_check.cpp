/*
 * Verifies a file's Authenticode signature with WinVerifyTrust, without UI and without revocation
 * checks. While the verification state is open, it reads the raw encoded subject of the first
 * signer's own certificate, after requiring that signer's chain to report no errors.
 * IsSignedBySameSubject requires both files to pass and compares their subject bytes exactly.
 */
#include "signer_check.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

bool TrustedSignerSubject(const std::wstring& file, std::string* subject) {
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = file.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window means the verification has no interactive user.
    LONG status = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    bool trusted = false;
    if (status == 0 && data.hWVTStateData != nullptr) {
        // Some verifiers accept a signature from any chain; the signer's chain must itself be free of errors.
        CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            provider ? ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* cert = signer ? ::WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (signer && signer->pChainContext && signer->pChainContext->TrustStatus.dwErrorStatus == 0 && cert &&
            cert->pCert && cert->pCert->pCertInfo) {
            const CERT_NAME_BLOB& name = cert->pCert->pCertInfo->Subject;
            if (name.cbData > 0) {
                // The encoded bytes are kept as they are and compared byte for byte, with no name
                // normalisation.
                subject->assign(reinterpret_cast<const char*>(name.pbData), name.cbData);
                trusted = true;
            }
        }
    }

    // The close runs on every path and releases the state data opened by the verify call.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return trusted;
}

bool IsSignedBySameSubject(const std::wstring& file, const std::wstring& reference) {
    std::string fileSubject;
    std::string referenceSubject;
    // The reference must itself be trusted; otherwise no file can match.
    if (!TrustedSignerSubject(reference, &referenceSubject)) return false;
    if (!TrustedSignerSubject(file, &fileSubject)) return false;
    return fileSubject == referenceSubject;
}
