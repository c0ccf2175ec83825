// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Where the program's output and messages go: standard output and error in the program, strings
// in its tests.
class TOutput {
public:
    virtual ~TOutput() = default;
    // Writes all of `bytes`: 0, or the errno value of the failure (nothing more is written then).
    virtual int Write(std::string_view bytes) = 0;
};

// A file descriptor (1 or 2), written to the end of each piece whatever the signals.
class TDescriptorOutput : public TOutput {
public:
    explicit TDescriptorOutput(int descriptor) : descriptor_(descriptor) {}
    int Write(std::string_view bytes) override;

private:
    int descriptor_;
};

// Why the output could not be written, in Russian (SystemErrorText).
std::string WriteErrorText(int error);
