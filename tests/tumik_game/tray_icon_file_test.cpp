// The tray-icon file's lines: the last complete "<window>,<id>" line wins.
#include <gtest/gtest.h>

#include "tray/pop_menu.h"

// ParseLastTrayIcon keeps the last line ending in '\n' that reads as "<window>,<id>"; lines
// without a comma or left unfinished are skipped, spaces and '\r' around the numbers are accepted,
// and so is a negative window.
TEST(TrayIconFileTest, LastCompleteLineWins) {
    struct Case {
        const char* text;
        bool found;
        int window;
        UINT id;
    } cases[] = {
        {"1234,128\n", true, 1234, 128},
        {"1,128\n5678,129\n", true, 5678, 129},
        {"  42 , 128 \r\n", true, 42, 128},
        {"\n\nno comma\n77,128\n\n", true, 77, 128},
        {"-5,128\n", true, -5, 128},
        {"1234,128\n999,1", true, 1234, 128},  // an unfinished last line is ignored
        {"1234,128", false, 0, 0},
        {"", false, 0, 0},
        {"garbage\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Outputs start at marker values 0x55 and 7, so a failed parse can be seen leaving them
        // untouched.
        HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x55));
        UINT id = 7;
        EXPECT_EQ(c.found, ParseLastTrayIcon(c.text, window, id)) << c.text;
        if (c.found) {
            EXPECT_EQ(c.window, (int)(INT_PTR)window) << c.text;
            EXPECT_EQ(c.id, id) << c.text;
        } else {
            EXPECT_EQ(0x55, (int)(INT_PTR)window) << "outputs stay as they were: " << c.text;
            EXPECT_EQ(7u, id) << c.text;
        }
    }
}
