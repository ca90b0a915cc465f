/*
 * Checks the window layout record: its built-in values, which XML elements and attributes fill
 * which fields, and how LoadWindowConfig caches its result. Records are compared with memcmp as
 * raw bytes, which the size check supports with 27 four-byte fields; each reading case starts from
 * the defaults and applies its expected changes to a second copy of them. LoadWindowConfig reads
 * only once per process, so its cases run in child processes.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "config_fixtures.h"
#include "launcher/window_config.h"

namespace {

// Built-in values, in the record's order.
const WindowConfig kDefaults = {
    {{0.88f, 0.86f}, {0.6f, 0.6f}, {800, 600}, {800, 600}},
    {{2, 20}, {2, 20}},
    {{{{88, 88}, {0, 0}, {3}, {0, 0}}, {16}}, {{88, 88}, {0, 0}, {4}, {60, 0}}},
};

// Compares bytes, so floats must match bit for bit, and padding would break the comparison.
bool SameConfig(const WindowConfig& a, const WindowConfig& b) { return memcmp(&a, &b, sizeof a) == 0; }

// ReadWindowConfig takes a path, so the XML text is first written to a file in a fresh scratch
// folder.
bool Read(const std::string& xml, WindowConfig* config) {
    kel_test::ScratchDir dir;
    std::wstring path = dir.file(L"window_config.xml");
    if (!kel_test::WriteFileBytes(path, xml)) return false;
    return ReadWindowConfig(path.c_str(), config);
}

TEST(WindowConfig, BuiltInDefaults) {
    // Every field, by position, as the record starts out.
    EXPECT_TRUE(SameConfig(g_windowConfig, kDefaults));
    EXPECT_EQ(g_windowConfig.WindowSize.WindowPerScreen.x, 0.88f);
    EXPECT_EQ(g_windowConfig.Browser.PopSize.top, 20);
    EXPECT_EQ(g_windowConfig.Funlist.Normal.DisBetweenBorder.value, 16);
    EXPECT_EQ(g_windowConfig.Funlist.Big.DisBetweenItem.h, 60);
    // 8 WindowSize fields, 4 Browser fields, 8 for Normal with its border and 7 for Big make 27
    // fields of 4 bytes, 108 bytes in all.
    EXPECT_EQ(sizeof(WindowConfig), 4 * 27u);
}

TEST(WindowConfig, EveryFieldFromAFullFile) {
    WindowConfig c = kDefaults;
    ASSERT_TRUE(Read(
        "<config>"
        "<WindowSize><WindowPerScreen x=\"0.5\" y=\"0.25\"/><PopWindowPer x=\"0.75\" y=\"0.125\"/>"
        "<MinSize cx=\"1\" cy=\"2\"/><PopMinSize cx=\"3\" cy=\"4\"/></WindowSize>"
        "<Browser><size left=\"5\" top=\"6\"/><PopSize left=\"7\" top=\"8\"/></Browser>"
        "<Funlist><Normal><ItemSize width=\"9\" height=\"10\"/><IconSize MaxWidth=\"11\" MaxHeight=\"12\"/>"
        "<ItemNumPerRow value=\"13\"/><DisBetweenItem h=\"14\" v=\"15\"/><DisBetweenBorder "
        "value=\"16\"/></Normal>"
        "<Big><ItemSize width=\"17\" height=\"18\"/><IconSize MaxWidth=\"19\" MaxHeight=\"20\"/>"
        "<ItemNumPerRow value=\"21\"/><DisBetweenItem h=\"22\" v=\"-23\"/></Big></Funlist>"
        "</config>",
        &c));
    // Every field gets a distinct value, so a value read into the wrong field shows up.
    const WindowConfig expected = {
        {{0.5f, 0.25f}, {0.75f, 0.125f}, {1, 2}, {3, 4}},
        {{5, 6}, {7, 8}},
        {{{{9, 10}, {11, 12}, {13}, {14, 15}}, {16}}, {{17, 18}, {19, 20}, {21}, {22, -23}}},
    };
    EXPECT_TRUE(SameConfig(c, expected));
}

// One reading case: loads says whether ReadWindowConfig must succeed, and expect turns the
// defaults into the record it must leave.
struct ConfigCase {
    const char* name;
    std::string xml;
    bool loads;
    std::function<void(WindowConfig&)> expect;  // applied to the defaults
};

TEST(WindowConfig, ElementOrderMissingAndBadValues) {
    const ConfigCase cases[] = {
        {"only_x", "<c><WindowSize><WindowPerScreen x=\"0.5\"/></WindowSize></c>", true,
         [](WindowConfig& e) {
             // A missing attribute reads as 0 rather than keeping the old value.
             e.WindowSize.WindowPerScreen = {0.5f, 0.0f};
         }},
        {"number_with_unit", "<c><WindowSize><MinSize cx=\"1024px\" cy=\" -7x\"/></WindowSize></c>", true,
         [](WindowConfig& e) {
             // Leading digits are read past spaces and a minus sign, and any text after them is
             // ignored.
             e.WindowSize.MinSize = {1024, -7};
         }},
        {"not_numeric", "<c><Browser><size left=\"wide\" top=\"\"/></Browser></c>", true,
         [](WindowConfig& e) {
             // A word or an empty value gives 0.
             e.Browser.size = {0, 0};
         }},
        {"huge_float_saturates", "<c><WindowSize><PopWindowPer x=\"1e300\" y=\"-1e300\"/></WindowSize></c>",
         true,
         [](WindowConfig& e) {
             // Out-of-range floats clamp to the largest float of the same sign.
             e.WindowSize.PopWindowPer = {FLT_MAX, -FLT_MAX};
         }},
        {"browser_before_window_size",
         "<c><Browser><size left=\"4\" top=\"30\"/></Browser><WindowSize><MinSize cx=\"900\" cy=\"700\"/>"
         "</WindowSize></c>",
         true,
         [](WindowConfig& e) {
             e.Browser.size = {4, 30};
             e.WindowSize.MinSize = {900, 700};
         }},
        {"pop_min_before_min",
         "<c><WindowSize><PopMinSize cx=\"1\" cy=\"1\"/><MinSize cx=\"900\" cy=\"700\"/></WindowSize></c>",
         true,
         [](WindowConfig& e) {
             // Within a section elements are searched forward: PopMinSize stands before MinSize,
             // so it is passed over and keeps its defaults, and the same holds for PopSize before
             // size and Big before Normal, while whole sections are found in any order.
             e.WindowSize.MinSize = {900, 700};
         }},
        {"pop_size_before_size",
         "<c><Browser><PopSize left=\"1\" top=\"1\"/><size left=\"3\" top=\"33\"/></Browser></c>", true,
         [](WindowConfig& e) {
             e.Browser.size = {3, 33};
         }},
        {"big_before_normal",
         "<c><Funlist><Big><ItemNumPerRow value=\"9\"/></Big><Normal><ItemNumPerRow value=\"5\"/></Normal>"
         "</Funlist></c>",
         true, [](WindowConfig& e) { e.Funlist.Normal.ItemNumPerRow.value = 5; }},
        {"big_without_normal", "<c><Funlist><Big><DisBetweenItem h=\"1\" v=\"2\"/></Big></Funlist></c>", true,
         [](WindowConfig& e) {
             // Big is read even when Normal is absent.
             e.Funlist.Big.DisBetweenItem = {1, 2};
         }},
        {"big_has_no_border", "<c><Funlist><Big><DisBetweenBorder value=\"99\"/></Big></Funlist></c>", true,
         [](WindowConfig&) {}},
        {"names_are_exact", "<c><windowsize><MinSize cx=\"1\" cy=\"1\"/></windowsize></c>", true,
         [](WindowConfig&) {}},
        {"empty_root", "<c/>", true, [](WindowConfig&) {}},
        {"malformed", "<c><WindowSize><MinSize cx=\"1\" cy=\"1\"/></c>", false, [](WindowConfig&) {}},
        {"two_roots", "<c/><d/>", false, [](WindowConfig&) {}},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        WindowConfig got = kDefaults, expected = kDefaults;
        // A failed read must leave the record as it was.
        EXPECT_EQ(Read(c.xml, &got), c.loads);
        c.expect(expected);
        EXPECT_TRUE(SameConfig(got, expected));
    }
    WindowConfig got = kDefaults;
    // A missing file fails and leaves the record untouched.
    EXPECT_FALSE(ReadWindowConfig(L"no\\such\\window_config.xml", &got));
    EXPECT_TRUE(SameConfig(got, kDefaults));
}

TEST(WindowConfig, DemoConfigurationReadsWhole) {
    const char* src = getenv("KEL_SOURCE_DIR");
    if (!src) GTEST_SKIP() << "no KEL_SOURCE_DIR";
    std::string path = std::string(src) + "/demo/res/window_config.xml";
    // The narrow path is widened byte by byte.
    std::wstring winPath = L"Z:" + std::wstring(path.begin(), path.end());  // Wine maps the Unix root as Z:
    WindowConfig c = kDefaults;
    ASSERT_TRUE(ReadWindowConfig(winPath.c_str(), &c));
    const WindowConfig expected = {
        {{0.88f, 0.86f}, {0.6f, 0.6f}, {1000, 640}, {800, 600}},
        {{2, 40}, {2, 40}},
        {{{{88, 88}, {48, 48}, {3}, {8, 8}}, {16}}, {{120, 120}, {64, 64}, {4}, {60, 12}}},
    };
    EXPECT_TRUE(SameConfig(c, expected));
}

// LoadWindowConfig reads res\window_config.xml under the current directory on its first call only.
KEL_TEST_CHILD(load_window_config) {
    // args[0] is the directory to start in and args[1] is present or missing; each failed check
    // returns its own code from 10 up.
    if (args.size() < 2 || !SetCurrentDirectoryW(args[0].c_str())) return 10;
    WindowConfig* first = LoadWindowConfig();
    if (first != &g_windowConfig || !g_windowConfigLoaded) return 11;
    if (args[1] == L"present") {
        if (first->WindowSize.MinSize.cx != 1000 || first->WindowSize.MinSize.cy != 600) return 12;
        const char changed[] = "<c><WindowSize><MinSize cx=\"1200\" cy=\"1\"/></WindowSize></c>";
        // Changes the file after the first load, which the second call must not see.
        if (!kel_test::WriteFileBytes(L"res\\window_config.xml", changed)) return 13;
    } else {
        if (!SameConfig(*first, kDefaults)) return 14;
        const char appeared[] = "<c><WindowSize><MinSize cx=\"1200\" cy=\"1\"/></WindowSize></c>";
        // In the missing case the file appears only after the first call, and that first call must
        // still count as the one load.
        if (!CreateDirectoryW(L"res", nullptr) ||
            !kel_test::WriteFileBytes(L"res\\window_config.xml", appeared)) {
            return 15;
        }
    }
    WindowConfig before = *first;
    // The second call must return the same record with the same contents.
    if (LoadWindowConfig() != first || !SameConfig(*first, before)) return 16;
    return 0;
}

// Each case runs in its own child process because the load-once state lasts for the whole process.
TEST(WindowConfig, LoadReadsTheFileOnceEvenWhenMissing) {
    kel_test::ScratchDir withFile, without;
    ASSERT_TRUE(CreateDirectoryW(withFile.file(L"res").c_str(), nullptr));
    ASSERT_TRUE(
        kel_test::WriteFileBytes(withFile.file(L"res\\window_config.xml"),
                                 "<c><WindowSize><MinSize cx=\"1000\" cy=\"600\"/></WindowSize></c>"));
    EXPECT_EQ(config_test::RunChild("load_window_config", config_test::Quoted(withFile.path()) + L" present"),
              0);
    EXPECT_EQ(config_test::RunChild("load_window_config", config_test::Quoted(without.path()) + L" missing"),
              0);
}

}  // namespace
