// The window's toolkit-free rules: the error box's text and the application's title, and the
// query flow's order of lines and errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FixtureServer.h"
#include "FormLogic.h"
#include "QueryErrors.h"
#include "ReplyTestData.h"
#include "ReplyWriter.h"

namespace {

TEST(ErrorBoxText, AppendsAFullStopAfterLettersAndDigitsOnly) {
    EXPECT_EQ(ErrorBoxText("''abc'' is not a valid integer value"),
              "''abc'' is not a valid integer value.");
    // The last character decides: ')' (0x29) sorts before '.' (0x2E) and gets no full stop, while
    // '7' (0x37) sorts after it and does.
    EXPECT_EQ(ErrorBoxText("List index out of bounds (5)"), "List index out of bounds (5)");
    EXPECT_EQ(ErrorBoxText("port 7"), "port 7.");
    EXPECT_EQ(ErrorBoxText("done."), "done.");
    EXPECT_EQ(ErrorBoxText("why?"), "why?.");  // '?' comes after '.'
    // In UTF-8 this text ends in byte 0x82, which is negative in a signed char, so a plain char
    // comparison with '.' would leave the full stop off.
    EXPECT_EQ(ErrorBoxText("порт"), "порт.");
    EXPECT_EQ(ErrorBoxText(""), "");
}

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDot) {
    EXPECT_EQ(ApplicationTitle("/usr/bin/ostrevan"), "ostrevan");
    // A backslash separates folders on every platform, and capitals after the first letter become
    // lower case.
    EXPECT_EQ(ApplicationTitle("C:\\Games\\OSTREVAN.EXE"), "Ostrevan");
    EXPECT_EQ(ApplicationTitle("Project1.old.exe"), "Project1");
}

TEST(RunInfoQuery, AppendsTheLinesThenThrowsForAShortReply) {
    // Bytes() keeps the embedded zeros, where a plain string conversion would stop after the
    // address. The fields are 0 address, 1 name and 2 map, so index 3 is the first one missing.
    const std::string shortReply = Bytes("\xFF\xFF\xFF\xFFm192.0.2.4:5\0name\0map\0");
    TFixtureServer server(Fixture::Answer(shortReply));
    TUdpSocket socket;
    std::vector<std::string> memo;
    try {
        RunInfoQuery(socket, "127.0.0.1", std::to_string(server.Port()),
                     [&](const std::string& line) { memo.push_back(line); });
        // Without this, a query that returned normally after three lines would pass.
        ADD_FAILURE() << "no error";
    } catch (const EListIndexError& error) {
        EXPECT_STREQ(error.what(), "List index out of bounds (3)");
    }
    // Lines appended before the throw must survive it.
    EXPECT_EQ(memo, (std::vector<std::string>{"IP адрес сервера: 192.0.2.4:5",
                                              "Название сервера: name", "Текущая карта: map"}));
}

TEST(RunInfoQuery, BadPortAppendsNothing) {
    TUdpSocket socket;
    std::vector<std::string> memo;
    // The port text must be rejected before any line is appended, so no fixture server is needed.
    EXPECT_THROW(RunInfoQuery(socket, "127.0.0.1", "abc",
                              [&](const std::string& line) { memo.push_back(line); }),
                 EConvertError);
    EXPECT_TRUE(memo.empty());
}

}  // namespace
