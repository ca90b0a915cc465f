// MD5 (RFC 1321) and the digest of a file as 32 lower-case hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>

#include "ansi_text.h"

class MD5_CTX {
public:
    MD5_CTX();
    virtual ~MD5_CTX();

    void Update(const unsigned char* input, unsigned int length);
    // Writes the digest, then wipes and re-initialises the context.
    void Final(unsigned char digest[16]);
    static void Transform(uint32_t state[4], const unsigned char block[64]);

private:
    void Init();

    uint32_t state[4];
    uint32_t count[2];  // bits hashed, modulo 2^64, low word first
    unsigned char buffer[64];
    unsigned char padding[64];
};

void Md5DigestToHex(char out[33], const unsigned char digest[16]);

// "" when the file cannot be opened or a read fails part-way.
std::wstring Md5OfFile(const std::wstring& path);
