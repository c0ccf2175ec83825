// SPDX-License-Identifier: MIT
#include "window/InfoClick.h"

#include "address/HostPort.h"
#include "query/QueryExchange.h"

namespace {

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
    const TBoxAddress address = SplitAddressBox(addressText.EightBit);
    TBoxText port = form.PortText();
    if (address.Port) {
        // Blanks and ":" are ASCII in every code page the box may be read in, so both forms of
        // the text split at the same place.
        port = {*address.Port, SplitAddressBox(addressText.Shown).Port.value_or(*address.Port)};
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
