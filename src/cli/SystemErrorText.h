// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// What an errno value means, in the program's own Russian words, whatever locales the machine
// has: the causes a user meets are named, any other is a system error with its number.
std::string SystemErrorText(int error);
