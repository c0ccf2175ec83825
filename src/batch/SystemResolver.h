// SPDX-License-Identifier: MIT
#pragma once

#include "address/NameResolver.h"

// The name resolver that every program of this build shares for its batches and probes: c-ares
// where the build has it (Linux), which stops at the caller's deadline; else the system's
// look-up (SocketApi::LookupHostName), which the batch stops waiting for at the bound.
TNameResolver SystemResolver();
