// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The plugin's output within what a monitor reads of it: Nagios keeps 8 KiB of a plugin's
// output, performance data included, and the guidelines ask for far less; 4 KiB is ours.
inline constexpr std::size_t kCheckOutputBytes = 4096;
// An argument echoed in a message: enough to recognise it, never the whole of a long one.
inline constexpr std::size_t kEchoedBytes = 200;

// `text` in at most `maxBytes` bytes: whole where it fits, else cut on a UTF-8 character's
// boundary and ended with "…" (its 3 bytes counted). A `maxBytes` under 3 gives "" or the cut.
std::string ShortenedText(std::string_view text, std::size_t maxBytes);

// An argument as a message echoes it: ShortenedText(text, kEchoedBytes).
std::string EchoedText(std::string_view text);

// The whole output: the status line (its "\n" included) cut to kCheckOutputBytes where it is
// longer, then the lines of `more` (-v's trace) whole, while they fit.
std::string FittedOutput(std::string_view statusLine, std::string_view more);
