// Authenticode checks of an executable's signer.
#pragma once

#include <string>

// True when file carries a valid Authenticode signature whose signer chains to a trusted root, and whose
// signer certificate has the same subject as reference's, which must pass the same check.
bool IsSignedBySameSubject(const std::wstring& file, const std::wstring& reference);
// The signer certificate's encoded subject when file's signature is valid and its chain trusted; false
// otherwise.
bool TrustedSignerSubject(const std::wstring& file, std::string* subject);
