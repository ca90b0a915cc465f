// CFile over a Win32 file handle. Failures are results (FALSE, or 0 bytes), never exceptions.
#pragma once

#include "afx/object.h"

class CFile : public CObject {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoTruncate = 0x2000,
        modeCreate = 0x1000,
    };
    enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };
    static const HANDLE hFileNull;

    HANDLE m_hFile = INVALID_HANDLE_VALUE;

    CFile() = default;
    CFile(LPCWSTR lpszFileName, UINT nOpenFlags) { Open(lpszFileName, nOpenFlags); }
    ~CFile() override { Close(); }

    // pError is accepted for the familiar signature; the reason is in GetLastError().
    virtual BOOL Open(LPCWSTR lpszFileName, UINT nOpenFlags, void* pError = nullptr);
    virtual void Close();
    // Bytes read; 0 at the end of the file and on failure.
    virtual UINT Read(void* lpBuf, UINT nCount);
    // TRUE when every byte was written.
    virtual BOOL Write(const void* lpBuf, UINT nCount);
    // The new position, or -1 on failure.
    virtual LONGLONG Seek(LONGLONG lOff, UINT nFrom);
    LONGLONG SeekToEnd() { return Seek(0, end); }
    void SeekToBegin() { Seek(0, begin); }
    virtual ULONGLONG GetLength() const;

    operator HANDLE() const { return m_hFile; }
};
