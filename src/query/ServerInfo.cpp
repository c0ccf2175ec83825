#include "ReplyDecoder.h"

#include <array>
#include <cstdint>

#include "ByteReader.h"
#include "TextCodec.h"

namespace {

constexpr std::array<std::string_view, 7> kLabels = {
    "IP адрес сервера: ",
    "Название сервера: ",
    "Текущая карта: ",
    "Директория игры: ",
    "Описание: ",
    "Кол-во игроков на сервере: ",
    "Максимальное кол-во игроков: ",
};

constexpr std::uint8_t kModernInfo = 0x49;  // 'I'

class TReportBuilder {
public:
    explicit TReportBuilder(TByteReader& reader) : reader_(reader) {
        report_.Lines.reserve(kLabels.size());
    }

    void AddValue(std::string_view value) {
        // Built in place: one allocation for the line, none for the value on its own.
        const std::string_view label = kLabels[report_.Lines.size()];
        std::string& line = report_.Lines.emplace_back();
        line.reserve(label.size() + value.size());
        line.append(label);
        AppendFieldToDisplay(line, value);
    }

    // Reads the next string field into the report; false (and the field's index as missing)
    // when the reply ends first.
    bool AddString() {
        std::string_view value;
        if (!reader_.ReadString(value)) {
            return Missing();
        }
        AddValue(value);
        return true;
    }

    bool Missing() {
        report_.MissingLine = static_cast<int>(report_.Lines.size());
        return false;
    }

    bool AddStrings(std::size_t upToLine) {
        while (report_.Lines.size() < upToLine) {
            if (!AddString()) {
                return false;
            }
        }
        return true;
    }

    void AddCounts() {
        std::uint8_t players = 0;
        std::uint8_t maxPlayers = 0;
        if (!reader_.ReadByte(players) || !reader_.ReadByte(maxPlayers)) {
            Missing();
            return;
        }
        AddCount(kLabels[5], players);
        AddCount(kLabels[6], maxPlayers);
    }

    TReport Take() { return std::move(report_); }

private:
    void AddCount(std::string_view label, std::uint8_t count) {
        std::string& line = report_.Lines.emplace_back();
        line.reserve(label.size() + 3);
        line.append(label).append(std::to_string(count));
    }

    TByteReader& reader_;
    TReport report_;
};

}  // namespace

TReport DecodeReply(std::string_view reply, std::string_view queriedAddress) {
    if (reply.empty()) {
        return {{std::string(kUnavailableNotice)}, std::nullopt};
    }
    TByteReader reader(reply);
    TReportBuilder report(reader);
    std::uint8_t type = 0;
    if (!reader.Skip(4) || !reader.ReadByte(type)) {  // FF FF FF FF, then the reply type
        report.Missing();
        return report.Take();
    }

    if (type == kModernInfo) {
        // Current servers (Valve's server query protocol, A2S_INFO reply 'I'):
        //   protocol(1) name\0 map\0 folder\0 game\0 appid(2 LE) players(1) maxplayers(1) ...
        // It carries no address: the report shows the one that was queried.
        report.AddValue(queriedAddress);
        std::uint8_t protocol = 0;
        std::uint16_t appId = 0;
        if (!reader.ReadByte(protocol)) {
            report.Missing();
            return report.Take();
        }
        if (!report.AddStrings(5)) {
            return report.Take();
        }
        if (!reader.ReadUInt16LE(appId)) {
            report.Missing();
            return report.Take();
        }
        report.AddCounts();
        return report.Take();
    }

    // Older servers (reply 'm'); any other type is read by the same positions:
    //   address\0 name\0 map\0 folder\0 game\0 players(1) maxplayers(1) ...
    if (report.AddStrings(5)) {
        report.AddCounts();
    }
    return report.Take();
}
