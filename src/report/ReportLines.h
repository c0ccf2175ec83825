// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/ServerInfo.h"

// The dialog's report of one server: its seven lines, worded the same in both windows and in the
// command line's text report. UTF-8.

// The memo's lines of one query and, when the reply ended before one of its fields, the index of
// that field's line (0..4 the five text lines, 5 the two player counts).
struct TReport {
    std::vector<std::string> Lines;
    std::optional<int> MissingLine;
};

inline constexpr std::string_view kUnavailableNotice = "Сервер недоступен!!!";

// The report's seven lines, each a label and its value.
inline constexpr std::array<std::string_view, 7> kReportLabels = {
    "IP адрес сервера: ",
    "Название сервера: ",
    "Текущая карта: ",
    "Директория игры: ",
    "Описание: ",
    "Кол-во игроков на сервере: ",
    "Максимальное кол-во игроков: ",
};

// The report of an answered query. An 'I' reply carries no address, so its first line shows
// `queriedAddress` ("192.0.2.1:port" or "[2001:db8::1]:port", the address the socket is
// connected to).
TReport ReportLines(const TServerInfo& info, std::string_view queriedAddress);
