// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "http/WebConfig.h"

namespace YAML {
class Node;
}

// The web configuration's tls_server_config, for WebConfig.cpp: each key read and checked
// against the others, then the files it names read.

// Into `config`: none when it is good, else one line naming the key that is wrong.
std::optional<std::string> ReadTlsServerConfig(const YAML::Node& value, const std::string& folder,
                                               TWebConfig& config);
// The certificate, the key and the client CA, read as their text: none, or why not.
std::optional<std::string> ReadTlsFiles(TWebConfig& config);
