// SPDX-License-Identifier: MIT
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

// The sockets a server listens on: each listen text bound ("ADDRESS:PORT", "[IPv6]:PORT", or
// ":PORT" for every address, IPv6 and IPv4 on one socket, or IPv4 alone where the system has no
// IPv6), or the listening sockets systemd passed (socket activation: LISTEN_PID, LISTEN_FDS,
// from descriptor 3 on). Throws std::runtime_error naming what cannot be listened on.
std::vector<boost::asio::ip::tcp::acceptor> BindListeners(boost::asio::io_context& loop,
                                                          const std::vector<std::string>& listen);
std::vector<boost::asio::ip::tcp::acceptor> SystemdListeners(boost::asio::io_context& loop);
