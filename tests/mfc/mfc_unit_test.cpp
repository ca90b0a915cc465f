// The layer's value types and files, and image loading, without windows.
#include <gtest/gtest.h>

#include "afxwin.h"
#include "widgets/load_image_from_file.h"
#include "test_env.h"
#include "test_images.h"

TEST(CStringTest, MembersTheClientUses) {
    CString s(L"  C:\\Games\\TAV\\tumik_game.exe \t");
    s.Trim();
    EXPECT_EQ(s, L"C:\\Games\\TAV\\tumik_game.exe");
    // The trimmed path "C:\Games\TAV\tumik_game.exe" has its last backslash at index 12, so
    // Left(12) is the folder and Mid(13) the file name; a string with no backslash gives -1.
    int slash = s.ReverseFind(L'\\');
    EXPECT_EQ(s.Left(slash), L"C:\\Games\\TAV");
    EXPECT_EQ(s.Mid(slash + 1), L"tumik_game.exe");
    EXPECT_EQ(CString(L"abc").ReverseFind(L'\\'), -1);
    // "TAV" starts at index 9, so a search from 10 misses it. An empty needle matches at 0, and
    // out-of-range starts or counts give -1 or an empty string.
    EXPECT_EQ(s.Find(L"TAV"), 9);
    EXPECT_EQ(s.Find(L"TAV", 10), -1);
    EXPECT_EQ(s.Find(L""), 0);
    EXPECT_EQ(s.Find(L'x', 100), -1);
    EXPECT_EQ(s.Mid(100), L"");
    EXPECT_EQ(s.Left(-1), L"");

    CString path;
    // %ls takes a wide string and %hs a narrow one. AppendFormat adds to the current text rather
    // than replacing it, and MakeLower's result can be compared directly.
    path.Format(L".\\res\\launcher\\%ls", L"Layout.XML");
    EXPECT_EQ(path.MakeLower(), L".\\res\\launcher\\layout.xml");
    path.AppendFormat(L"|%d|%hs", 42, "narrow");
    EXPECT_EQ(path, L".\\res\\launcher\\layout.xml|42|narrow");

    // operator< orders by character, so "a" < "b", and CompareNoCase gives 0 for strings that
    // differ only in case.
    CString a(L"b"), b(L"a");
    EXPECT_TRUE(b < a);
    EXPECT_EQ(CString(L"HTTP://X").CompareNoCase(L"http://x"), 0);
    EXPECT_EQ(a + L"c" + b, L"bca");
    EXPECT_EQ(CString("ansi text"), L"ansi text");
    EXPECT_TRUE(CString().IsEmpty());
    // A null wide pointer builds an empty string of length 0.
    EXPECT_EQ(CString(static_cast<const wchar_t*>(nullptr)).GetLength(), 0);

    // GetBuffer(10) leaves room for the 9 characters of "rewritten" plus the terminator.
    // ReleaseBuffer with no length recounts up to that terminator, so the length becomes 9.
    wchar_t* buf = a.GetBuffer(10);
    wcscpy(buf, L"rewritten");
    a.ReleaseBuffer();
    EXPECT_EQ(a, L"rewritten");
    EXPECT_EQ(a.GetLength(), 9);
}

TEST(CRectTest, SizesPointsAndLParams) {
    CRect r(10, 20, 110, 70);
    EXPECT_EQ(r.Width(), 100);
    EXPECT_EQ(r.Height(), 50);
    EXPECT_TRUE(r.PtInRect(CPoint(10, 20)));
    // Right and bottom edges are exclusive, so (110, 20) is outside. The centre is ((10+110)/2,
    // (20+70)/2) = (60, 45).
    EXPECT_FALSE(r.PtInRect(CPoint(110, 20)));
    EXPECT_EQ(r.CenterPoint(), CPoint(60, 45));
    // MAKELPARAM stores -30 in the low word as the unsigned 65506, so building the point from an
    // LPARAM must sign-extend each word to get -30 back.
    CPoint p(static_cast<LPARAM>(MAKELPARAM(-30, 40)));
    EXPECT_EQ(p.x, -30) << "mouse coordinates are signed";
    EXPECT_EQ(p.y, 40);
}

TEST(CFileTest, CreateWithoutTruncateAppendsAndMissingFilesDoNotOpen) {
    kel_test::ScratchDir dir;
    std::wstring path = dir.file(L"LastNotifyIcon.dat");
    // Every pass opens with modeCreate|modeNoTruncate, so the second open keeps the first line,
    // and SeekToEnd puts the new line after it: 2 × 9 bytes = 18.
    for (const char* line : {"1234,128\n", "5678,128\n"}) {
        CFile f;
        ASSERT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite));
        f.SeekToEnd();
        EXPECT_TRUE(f.Write(line, static_cast<UINT>(strlen(line))));
    }
    CFile f;
    ASSERT_TRUE(f.Open(path.c_str(), CFile::modeReadWrite));
    EXPECT_EQ(f.GetLength(), 18u);
    // The buffer starts zeroed and only 18 of its 32 bytes are read, so EXPECT_STREQ sees a
    // terminated string.
    char buf[32] = {};
    EXPECT_EQ(f.Read(buf, sizeof buf), 18u);
    EXPECT_STREQ(buf, "1234,128\n5678,128\n");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u) << "at the end";
    f.Close();
    EXPECT_TRUE(f.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    EXPECT_EQ(f.GetLength(), 0u) << "modeCreate alone truncates";
    f.Close();

    // An object whose Open failed reads 0 bytes and refuses writes.
    CFile missing;
    EXPECT_FALSE(missing.Open(dir.file(L"nope.dat").c_str(), CFile::modeReadWrite));
    EXPECT_EQ(missing.Read(buf, 4), 0u);
    EXPECT_FALSE(missing.Write("x", 1));
}

TEST(CImageListTest, HoldsTheMaskedBitmapUntilDeleted) {
    CImageList list;
    ASSERT_TRUE(list.Create(16, 8, ILC_COLOR32 | ILC_MASK, 0, 1));
    HDC screen = GetDC(nullptr);
    CBitmap bmp;
    // The screen DC is needed only to make a compatible bitmap and is released at once. The bitmap
    // itself stays owned by bmp.
    ASSERT_TRUE(bmp.Attach(CreateCompatibleBitmap(screen, 16, 8)));
    ReleaseDC(nullptr, screen);
    // Add with a mask colour returns the new image's index, 0 for the first.
    EXPECT_EQ(list.Add(&bmp, RGB(0, 0, 0)), 0);
    EXPECT_EQ(list.GetImageCount(), 1);
    EXPECT_TRUE(list.DeleteImageList());
    EXPECT_EQ(list.GetSafeHandle(), nullptr);
    EXPECT_EQ(list.GetImageCount(), 0);
}

TEST(LoadImageFromFileTest, ImagesLoadAndAnythingElseGivesNoImage) {
    // GDI+ must be running before any Gdiplus::Image is made.
    mfc_test::StartGdiplus();
    kel_test::ScratchDir dir;
    ASSERT_TRUE(mfc_test::WritePng(dir.file(L"ok.png"), 37, 11, Gdiplus::Color(128, 1, 2, 3)));
    Gdiplus::Image* image = LoadImageFromFile(dir.file(L"ok.png").c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 37u);
    EXPECT_EQ(image->GetHeight(), 11u);
    delete image;

    std::string png;
    ASSERT_TRUE(kel_test::ReadFileBytes(dir.file(L"ok.png"), &png));
    std::string garbage(4096, '\0');
    // A fixed formula fills the buffer, so the garbage case is the same on every run.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) >> 3);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"garbage", garbage},
        {"text", "this is not an image\r\n"},
        {"PNG cut after its header", png.substr(0, 40)},
        {"PNG signature then garbage", png.substr(0, 8) + garbage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same bad.png before loading it.
        std::wstring path = dir.file(L"bad.png");
        ASSERT_TRUE(kel_test::WriteFileBytes(path, c.bytes));
        Gdiplus::Image* bad = LoadImageFromFile(path.c_str());
        EXPECT_EQ(bad, nullptr);
        // If a case did return an image, this frees it; deleting nullptr does nothing.
        delete bad;
    }
    // A missing file, a folder and a null path all give nullptr.
    EXPECT_EQ(LoadImageFromFile(dir.file(L"missing.png").c_str()), nullptr);
    EXPECT_EQ(LoadImageFromFile(dir.path().c_str()), nullptr) << "a folder";
    EXPECT_EQ(LoadImageFromFile(nullptr), nullptr);
}
