/*
 * Entry point: marks the start, initialises curl, returns any non-negative code from the early or
 * child modes, otherwise runs the registered gtest tests.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>

namespace kel_test {
int RunChildIfAsked();
int RunEarlyMain();
void MarkStarted();
}

int main(int argc, char** argv) {
    kel_test::MarkStarted();
    curl_global_init(CURL_GLOBAL_ALL);
    int early = kel_test::RunEarlyMain();
    if (early >= 0) return early;
    int child = kel_test::RunChildIfAsked();
    if (child >= 0) return child;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
