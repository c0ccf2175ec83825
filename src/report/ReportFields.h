// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "report/ServerReport.h"

// Every field that a server's report carries, once, with its JSON key, its column title, its
// label in the text report and its kind. The text report, the JSON and the table, CSV and TSV
// forms all walk this table, so a field added here shows in each of them.

enum class TFieldKind {
    Text,
    Count,         // an unsigned integer
    Milliseconds,  // a time with fractions
    Flag,          // true or false
    Name,          // one of a few language-neutral names ("dedicated", an error code)
};

// A field's value, in the language-neutral form of the JSON; monostate where the server's
// outcome has none. Text points into the report it came from.
using TFieldValue = std::variant<std::monostate, std::string_view, std::uint64_t, double, bool>;

struct TReportField {
    // The JSON key, the CSV and TSV header; "group.key" is the key inside the object `group`.
    std::string_view Key;
    std::string_view Title;  // the table's column title
    // The text report's label; empty for what the text report shows in its own way (the window's
    // seven lines, the address and the error).
    std::string_view Label;
    TFieldKind Kind;
    std::size_t Width;  // the table's column width, in characters
    TFieldValue (*Value)(const TServerReport& report);
    // The text report's Russian wording of the value, where plain printing would not do; no
    // line when it gives none.
    std::optional<std::string> (*Shown)(const TServerReport& report) = nullptr;
    // Written by the JSON as null where there is no value, rather than left out.
    bool AlwaysInJson = false;
    // Where there is no value, why, as a language-neutral name the table shows in its place
    // ("unplaced"); none when the empty cell says enough.
    std::optional<std::string_view> (*Why)(const TServerReport& report) = nullptr;
};

std::span<const TReportField> ReportFields();
// The row of `key`, or none.
const TReportField* FindReportField(std::string_view key);

// The columns of the table, CSV and TSV forms when none are chosen.
inline constexpr std::string_view kDefaultColumns =
    "address,name,map,players,max_players,ping_ms,error";

// The key of the field the reply ended before (as in "ended_at"), and its Russian name.
std::string_view EndedAtKey(TInfoField field);
std::string_view EndedAtLabel(TInfoField field);

// The names of the enums, as the JSON gives them.
std::string_view ServerTypeName(TServerType type);
std::string_view EnvironmentName(TEnvironment environment);
// Which exchange a ping was measured on: "answer", "challenge", or "unplaced" where none could be.
std::string_view PingSourceName(TPingSource source);

// A value as the JSON writes it, for the delimited forms: numbers in the shortest form that reads
// back the same, booleans as true and false, text as it is; nothing for no value.
void AppendPlainValue(std::string& out, const TFieldValue& value);
// A server's text shown on one line as it was sent: UTF-8 as it is, anything else read as
// Windows-1251 (FieldToDisplay's rule), every control character as an escape (\n, \t, \r, \x01,
// \u0085, \u2028), so that nothing is blanked and no line is broken.
std::string VisibleText(std::string_view bytes);
// A value in the text report (Russian): "да"/"нет" for a flag, a time with two decimals.
std::optional<std::string> ShownValue(const TReportField& field, const TServerReport& report);
