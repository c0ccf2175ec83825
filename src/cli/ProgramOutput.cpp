// SPDX-License-Identifier: MIT
#include "cli/ProgramOutput.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>

#include "cli/SystemErrorText.h"

// Writes a whole buffer to a descriptor and words the failure if it cannot. Write() loops because
// one system call may take only part of the bytes, dropping what was taken after each call. The
// errno value it returns is what WriteErrorText() expects; an empty buffer gives 0 with no call
// made.
int TDescriptorOutput::Write(std::string_view bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
        // _write counts in an int, so a longer buffer goes in pieces: 3 GiB needs at least two
        // calls.
        const unsigned piece =
            bytes.size() > INT_MAX ? INT_MAX : static_cast<unsigned>(bytes.size());
        const int written = ::_write(descriptor_, bytes.data(), piece);
#else
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
#endif
        if (written < 0) {
            if (errno == EINTR) {
                continue;  // a signal came in the middle: the rest is still ours to write
            }
            return errno;
        }
        // Zero bytes taken from a non-empty buffer sets no errno, and trying again could loop
        // forever, so it is reported as EIO.
        if (written == 0) {
            return EIO;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

std::string WriteErrorText(int error) {
    if (error == EBADF) {
        return "вывод не записан: стандартный вывод закрыт";  // the one descriptor it writes
    }
    return "вывод не записан: " + SystemErrorText(error);
}
