// Sizes of the game's browser windows from "res\window_config.xml", over built-in defaults; read once.
#pragma once

struct WindowConfig {
    struct FloatPair {
        float x;
        float y;
    };
    struct SizePair {
        int cx;
        int cy;
    };
    struct Edges {
        int left;
        int top;
    };
    struct FunlistBase {
        struct {
            int width;
            int height;
        } ItemSize;
        struct {
            int MaxWidth;
            int MaxHeight;
        } IconSize;
        struct {
            int value;
        } ItemNumPerRow;
        struct {
            int h;
            int v;
        } DisBetweenItem;
    };
    struct FunlistNormal : FunlistBase {
        struct {
            int value;
        } DisBetweenBorder;
    };

    struct {
        FloatPair WindowPerScreen;
        FloatPair PopWindowPer;
        SizePair MinSize;
        SizePair PopMinSize;
    } WindowSize;
    struct {
        Edges size;
        Edges PopSize;
    } Browser;
    struct {
        FunlistNormal Normal;
        FunlistBase Big;  // has no DisBetweenBorder
    } Funlist;
};

extern WindowConfig g_windowConfig;
extern int g_windowConfigLoaded;

// &g_windowConfig; the first call reads "res\window_config.xml" from the current directory, later calls never
// do.
WindowConfig* LoadWindowConfig();
// Overwrites the fields that the file gives; false when the file cannot be loaded (config untouched).
bool ReadWindowConfig(const wchar_t* path, WindowConfig* config);
