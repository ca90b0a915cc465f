// Dialog templates of the layer's tests.
#pragma once

#define IDD_TEST_PLAIN 9100
#define IDD_TEST_CLASS 9101
#define IDC_TEST_EDIT 9110
#define IDC_TEST_FIRST 9111
#define IDC_TEST_LAST 9114
#define IDC_TEST_MISSING 9199
