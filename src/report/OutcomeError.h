// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "batch/QueryBatch.h"
#include "query/ServerInfo.h"

// Why a server's outcome is not a whole answer, as every output names it: a stable code for
// scripts (JSON, CSV, the exporter's labels) and a Russian message for people.

enum class TOutcomeError {
    Timeout,
    Refused,
    HostNotFound,
    BadAddress,
    NoAnswer,
    TooManyChallenges,
    SplitIncomplete,
    BadPort,    // the port text is no port; nothing was sent
    BadReply,   // an answer came that cannot be read as what was asked
    Truncated,  // the information reply ended inside a field: what was read is kept beside it
    Interrupted,
    LookupTimeout,  // a host name's look-up outlasted the server's bound
    // A split answer that could not be read: fragment 0 too short for its header, a bzip2
    // stream that does not decompress, decompressed bytes of another CRC-32.
    SplitHeaderShort,
    DecompressFailed,
    ChecksumMismatch,
};

// "timeout", "refused", "host_not_found", "bad_address", "no_answer", "too_many_challenges",
// "split_incomplete", "bad_port", "bad_reply", "truncated", "interrupted", "lookup_timeout",
// "split_header_short", "decompress_failed", "checksum_mismatch".
// Never changed.
std::string_view ErrorCode(TOutcomeError error);

// Why a target is a bad_address, as the one reader found it (TAddressFault::None: an address no
// query can go to, such as 0.0.0.0, a broadcast address or port 0): a stable snake_case reason
// beside the code ("empty_port", "octet_out_of_range", "bracketed_ipv4", "two_addresses", ...),
// and its message in Russian (the command line) and in English (the plugin, the exporter).
std::string_view AddressReason(TAddressFault fault);
std::string_view AddressReasonMessage(TAddressFault fault);
std::string_view AddressReasonEnglish(TAddressFault fault);
// The fault of a target text whose outcome is a bad_address, read again as the command line
// reads it (ports the services file names taken as ports).
TAddressFault BadAddressFault(std::string_view target);

// The message in Russian; the time-out's names the bound and how often the request went out.
std::string ErrorMessage(TOutcomeError error, const TQueryOptions& options);

TOutcomeError ErrorOf(TQueryFailure failure);

// The error of the information question of `outcome`, whose answer, when there was one, decoded
// to `info`; none for an answer read to its end. A reply that ended before a field is truncated
// (DecodeReply leaves a relay's missing bots byte out of EndedAt: that reply is whole).
std::optional<TOutcomeError> InfoError(const TBatchOutcome& outcome,
                                       const std::optional<TServerInfo>& info);

// The error of a players or rules question that was asked: `decoded` tells whether its answer
// was read as a list (a list cut short is still one).
std::optional<TOutcomeError> ListError(const TQueryResult& result, bool decoded);
