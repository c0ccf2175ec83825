// SPDX-License-Identifier: MIT
// Texts kept deflated between answers: read back whole, and spliced into gzip answers that any
// gzip reader takes as one stream.
#include "http/DeflatedText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestGunzip.h"

namespace {

// Servers' lines as the metrics have them, alike enough that deflate refers back a long way, in
// pieces of every size (empty ones too).
std::vector<std::string> Pieces() {
    std::vector<std::string> pieces = {""};
    for (int i = 0; i < 20000; ++i) {
        const std::string target =
            "{target=\"192.0.2." + std::to_string(i % 250) + ":" + std::to_string(27015 + i) + "\"";
        pieces.push_back("a2s_up" + target + "} 1\n");
        pieces.push_back("a2s_ping_seconds" + target + "} 0.000" + std::to_string(100 + i % 900) +
                         "\na2s_info" + target +
                         ",name=\"Остреван: пробный сервер\",map=\"de_dust2\",folder=\"cstrike\","
                         "game=\"Counter-Strike\",server_type=\"dedicated\"} 1\n");
    }
    pieces.emplace_back();
    return pieces;
}

std::shared_ptr<const TDeflatedText> Deflated(const std::vector<std::string>& pieces) {
    std::size_t next = 0;
    return TDeflatedText::Of([&](std::string& out) {
        if (next == pieces.size()) {
            return false;
        }
        out += pieces[next++];
        return true;
    });
}

std::string Joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& piece : pieces) {
        all += piece;
    }
    return all;
}

std::string Inflated(std::shared_ptr<const TDeflatedText> text) {
    TInflater inflater(std::move(text));
    std::string out;
    while (inflater.Next(out)) {
    }
    return out;
}

TEST(DeflatedText, ReadsBackWhole) {
    const std::vector<std::string> pieces = Pieces();
    const auto text = Deflated(pieces);
    EXPECT_EQ(text->Size(), Joined(pieces).size());
    EXPECT_LT(text->Bytes().size(), text->Size() / 10);
    EXPECT_EQ(Inflated(text), Joined(pieces));
    EXPECT_EQ(Inflated(Deflated({})), "");
}

// Plain text around kept texts, the plain after each repeating what came before it, so that a
// writer that referred back across a splice would give other text.
TEST(DeflatedText, SplicedIntoOneGzipStream) {
    const std::vector<std::string> pieces = Pieces();
    const auto kept = Deflated(pieces);
    const auto empty = Deflated({});
    const std::string plain = "# HELP ostrevan_exporter_targets ...\n" + pieces[1] + pieces[2];
    std::string zipped;
    {
        TGzipWriter gzip(zipped);
        gzip.Plain(plain);
        for (const auto& text : {kept, empty, kept}) {
            gzip.BeginSplice(*text);
            zipped += text->Bytes();
            gzip.EndSplice();
            gzip.Plain(plain);
        }
        gzip.Finish();
    }
    const std::string all = Joined(pieces);
    EXPECT_EQ(TestGunzip(zipped), plain + all + plain + plain + all + plain);
}

}  // namespace
