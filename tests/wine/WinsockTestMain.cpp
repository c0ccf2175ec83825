// SPDX-License-Identifier: MIT
// The suite's entry: WinSock is started as the program starts it (version 1.1) before any test.

#include <winsock2.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    WSADATA winsock{};
    if (::WSAStartup(MAKEWORD(1, 1), &winsock) != 0) {
        return 217;
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    ::WSACleanup();
    return result;
}
