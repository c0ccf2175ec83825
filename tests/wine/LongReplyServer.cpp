// SPDX-License-Identifier: MIT
// long-reply-server: answers every information query on 127.0.0.1 with one 'm' reply whose server
// name is 40,000 characters long, for the window test: the report then holds more text than an
// edit control takes by default. Prints "answering PORT" once it listens, and runs until ended.
//
//   long-reply-server

#include <windows.h>

#include <cstdio>
#include <string>

#include "stand-in/FixtureServer.h"
#include "stand-in/ReplyWriter.h"

int main() {
    TFixtureInfo info;
    info.Name = std::string(40000, 'N');
    TFixtureServer server(Fixture::Answer(MakeOldReply(info)));
    std::printf("answering %u\n", static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    for (;;) {
        ::Sleep(1000);
    }
}
