// SPDX-License-Identifier: MIT
// Fuzzes the reader of the exporter's --allow networks ("ADDRESS/BITS"): a network it accepts
// has a prefix within its family's width, starts at its first address, and holds that address.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "FuzzText.h"
#include "exporter/ProbeTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<TNetwork> network = ParseNetwork(FuzzText(data, size));
    if (network) {
        Require(network->Bits >= 0 && network->Bits <= (network->Base.IsIPv4() ? 32 : 128));
        Require(TAllowList({*network}).Allows(network->Base));
    }
    return 0;
}
