// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// A rule's bytes as a writer keeps them (TRule::RawName, RawValue): as text where they are valid
// UTF-8, else as hex, each byte two lower-case digits with no separators ("01ff" for 01 FF).
// Bohemia's games put a binary blob in their rules, which no text form can carry whole.
bool IsUtf8Text(std::string_view bytes);
std::string HexText(std::string_view bytes);
// The same, appended to `out`.
void AppendHexText(std::string& out, std::string_view bytes);
