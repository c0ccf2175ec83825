// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

// The few errors of a query that the window shows to the user. Their messages are UTF-8.

// A port text that is neither a service name nor an integer.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A port number outside 0..65535.
class EPortRangeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
