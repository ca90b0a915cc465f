/*
 * Implements CFile over a Win32 handle, with INVALID_HANDLE_VALUE marking a closed file. Open
 * turns the flag bits into CreateFileW's access, share and creation arguments, and rejects bit
 * patterns it cannot map. The I/O methods check the handle first and report failure through their
 * return value instead of throwing.
 */
#include "afx/file.h"

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

BOOL CFile::Open(LPCWSTR lpszFileName, UINT nOpenFlags, void*) {
    // Any handle still open is closed first, so a failed Open leaves the object closed instead of
    // keeping the old file.
    Close();
    DWORD access = 0;
    // The low two bits pick the access; the value 3 has no mode and fails with
    // ERROR_INVALID_PARAMETER.
    switch (nOpenFlags & 3) {
        case modeRead:
            access = GENERIC_READ;
            break;
        case modeWrite:
            access = GENERIC_WRITE;
            break;
        case modeReadWrite:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    DWORD share = 0;
    // Bits 0x10 to 0x70 hold the share mode; compat and exclusive both share nothing, and 0x50,
    // 0x60 and 0x70 fail.
    switch (nOpenFlags & 0x70) {
        case shareCompat:
        case shareExclusive:
            share = 0;
            break;
        case shareDenyWrite:
            share = FILE_SHARE_READ;
            break;
        case shareDenyRead:
            share = FILE_SHARE_WRITE;
            break;
        case shareDenyNone:
            share = FILE_SHARE_READ | FILE_SHARE_WRITE;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
    DWORD disposition = OPEN_EXISTING;
    // Without modeCreate the file must already exist. modeCreate alone creates or truncates
    // (CREATE_ALWAYS); adding modeNoTruncate keeps an existing file's contents (OPEN_ALWAYS).
    if (nOpenFlags & modeCreate) disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    HANDLE h =
        ::CreateFileW(lpszFileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    m_hFile = h;
    return TRUE;
}

void CFile::Close() {
    if (m_hFile != INVALID_HANDLE_VALUE) ::CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
    DWORD got = 0;
    if (m_hFile == INVALID_HANDLE_VALUE || nCount == 0) return 0;
    // A failed ReadFile also returns 0, so the count alone does not tell a failure from the end of
    // the file.
    if (!::ReadFile(m_hFile, lpBuf, nCount, &got, nullptr)) return 0;
    return got;
}

BOOL CFile::Write(const void* lpBuf, UINT nCount) {
    DWORD put = 0;
    if (m_hFile == INVALID_HANDLE_VALUE) return FALSE;
    // An empty write on an open file succeeds without a system call.
    if (nCount == 0) return TRUE;
    // A short write counts as failure.
    return ::WriteFile(m_hFile, lpBuf, nCount, &put, nullptr) && put == nCount;
}

LONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom) {
    LARGE_INTEGER dist, pos;
    dist.QuadPart = lOff;
    // nFrom is passed straight through as the move method, so begin, current and end must equal
    // FILE_BEGIN, FILE_CURRENT and FILE_END (0, 1, 2).
    if (m_hFile == INVALID_HANDLE_VALUE || !::SetFilePointerEx(m_hFile, dist, &pos, nFrom)) return -1;
    return pos.QuadPart;
}

ULONGLONG CFile::GetLength() const {
    LARGE_INTEGER size;
    // A closed file or a failed query reads as length 0, the same as an empty file.
    if (m_hFile == INVALID_HANDLE_VALUE || !::GetFileSizeEx(m_hFile, &size)) return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}
