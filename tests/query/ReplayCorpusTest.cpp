// Every file of the reply corpus goes through the datagram classification and the decoder: none
// may crash or read out of bounds (the sanitizer build checks the latter), and every report is
// either whole or names the first field it lacks.

#include <gtest/gtest.h>

#include <filesystem>

#include "QueryExchange.h"
#include "ReplyDecoder.h"
#include "ReplyTestData.h"
#include "TextCodec.h"

namespace {

TEST(ReplayCorpus, EveryReplyDecodesWithoutHarm) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(OSTREVAN_REPLIES_DIR)) {
        const std::string name = entry.path().filename().string();
        const std::string reply = ReadReplyFile(name);
        SCOPED_TRACE(name);
        ClassifyDatagram(reply);
        const TReport report = DecodeReply(reply, "127.0.0.1:27015");
        if (report.MissingLine) {
            EXPECT_LE(*report.MissingLine, 5);
            EXPECT_LE(report.Lines.size(), static_cast<std::size_t>(*report.MissingLine));
        } else {
            EXPECT_TRUE(report.Lines.size() == 7 || (reply.empty() && report.Lines.size() == 1));
        }
        for (const std::string& line : report.Lines) {
            EXPECT_TRUE(IsValidUtf8(line));
            EXPECT_EQ(line.find_first_of("\r\n", 0), std::string::npos);
        }
        ++files;
    }
    EXPECT_GE(files, 10);
}

}  // namespace
