// SPDX-License-Identifier: MIT
#include "FormLogic.h"

#include "AddressText.h"
#include "QueryExchange.h"

namespace {

// The line of the two counts, which are missing together.
constexpr int kCountsLine = 5;

class TReportBuilder {
public:
    TReportBuilder() { report_.Lines.reserve(kReportLabels.size()); }

    void Add(std::string_view value) {
        // Built in place: one allocation for the line.
        const std::string_view label = kReportLabels[report_.Lines.size()];
        std::string& line = report_.Lines.emplace_back();
        line.reserve(label.size() + value.size());
        line.append(label).append(value);
    }

    // The next text line, or, when the reply ended before its field, that line's index as the
    // missing one; false then, and the report ends there.
    bool AddText(const std::optional<std::string>& value) {
        if (!value) {
            return Missing();
        }
        Add(*value);
        return true;
    }

    bool Missing() {
        report_.MissingLine = static_cast<int>(report_.Lines.size());
        return false;
    }

    // The two count lines, or the counts' index as missing.
    void AddCounts(const TServerInfo& info) {
        const std::optional<unsigned> players = PlayerCount(info);
        const std::optional<unsigned> maxPlayers = MaxPlayerCount(info);
        if (!players || !maxPlayers) {
            report_.MissingLine = kCountsLine;
            return;
        }
        Add(std::to_string(*players));
        Add(std::to_string(*maxPlayers));
    }

    TReport Take() { return std::move(report_); }

private:
    TReport report_;
};

void Emit(const TReport& report, TFormControls& form) {
    for (const std::string& line : report.Lines) {
        form.AppendMemoLine(line);
    }
    if (report.MissingLine) {
        throw EListIndexError(*report.MissingLine);
    }
}

// The port box's rules for a port text; an error quotes the text as the window showed it. The
// verdict comes from the 8-bit text that the socket is given; only the message is built again
// from the shown text (the two differ only in characters outside ASCII, which no port has).
void CheckPortText(const TUdpSocket& socket, const TBoxText& port) {
    try {
        socket.LookupPort(port.EightBit);
    } catch (const std::runtime_error&) {
        if (port.Shown != port.EightBit) {
            socket.LookupPort(port.Shown);  // throws the same error, quoting the shown text
        }
        throw;
    }
}

// Drops the busy pointer whichever way the flow ends.
class TBusyPointer {
public:
    explicit TBusyPointer(TFormControls& form) : form_(form) { form_.SetBusy(true); }
    ~TBusyPointer() { form_.SetBusy(false); }
    TBusyPointer(const TBusyPointer&) = delete;
    TBusyPointer& operator=(const TBusyPointer&) = delete;

private:
    TFormControls& form_;
};

}  // namespace

EListIndexError::EListIndexError(int index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")"),
      index_(index) {}

TReport ReportLines(const TServerInfo& info, std::string_view queriedAddress) {
    TReportBuilder report;
    if (info.EndedAt == TInfoField::Header) {
        report.Missing();  // index 0, no lines
        return report.Take();
    }
    if (info.Format == TInfoFormat::Current) {
        // 'I': protocol name map folder game appid players maxplayers ... (no address field).
        // A reply cut before the protocol byte lacks the name's line, as one cut inside the name.
        report.Add(queriedAddress);
        if (!info.Protocol) {
            report.Missing();
            return report.Take();
        }
        if (report.AddText(info.Name) && report.AddText(info.Map) && report.AddText(info.Folder) &&
            report.AddText(info.Game)) {
            if (!info.AppIdField) {
                report.Missing();
            } else {
                report.AddCounts(info);
            }
        }
        return report.Take();
    }
    // 'm', and any other type by the same layout: address name map folder game players
    // maxplayers ...
    if (report.AddText(info.Address) && report.AddText(info.Name) && report.AddText(info.Map) &&
        report.AddText(info.Folder) && report.AddText(info.Game)) {
        report.AddCounts(info);
    }
    return report.Take();
}

TReport InfoReport(TUdpSocket& socket, const std::string& hostText, const std::string& portText) {
    const TQueryResult result = ExchangeQuery(socket, hostText, portText);
    if (!result.IsAnswered()) {
        return {{std::string(kUnavailableNotice)}, std::nullopt};
    }
    return ReportLines(DecodeReply(result.Reply()), socket.ConnectedAddressText());
}

void RunInfoClick(TUdpSocket& socket, TFormControls& form) {
    const TBusyPointer busy(form);
    form.ClearMemo();
    const TBoxText addressText = form.AddressText();
    const THostPortText address = SplitAddressText(addressText.EightBit);
    TBoxText port = form.PortText();
    if (address.Port) {
        // Blanks and ":" are ASCII in every code page the box may be read in, so both forms of
        // the text split at the same place.
        port = {*address.Port, SplitAddressText(addressText.Shown).Port.value_or(*address.Port)};
    }
    CheckPortText(socket, port);
    if (address.Port) {
        form.SetPortText(port.Shown);
    }
    Emit(InfoReport(socket, address.Host, port.EightBit), form);
}

void ApplySocketSettings(TUdpSocket& socket, const TSocketSettings& settings) {
    socket.SetBlockMode(settings.BlockMode == "bmBlocking" ? bmBlocking : bmNonBlocking);
    socket.SetRemoteHost(settings.RemoteHost);
    socket.SetRemotePort(settings.RemotePort);
    socket.SetActive(settings.Active == "true");
}

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') {
        text += '.';
    }
    return text;
}

std::string ApplicationTitle(std::string_view executablePath) {
    const std::size_t slash = executablePath.find_last_of("/\\");
    std::string_view name =
        slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') {
            title[i] = static_cast<char>(title[i] - 'A' + 'a');
        }
    }
    return title;
}
