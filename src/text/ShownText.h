// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text that came from outside (an address as given, a file name, an unknown option) made safe to
// print: valid UTF-8 with no control characters, and cut after `maxBytes` with "...".
std::string ShownText(std::string_view bytes, std::size_t maxBytes = 96);
