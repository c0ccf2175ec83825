// SPDX-License-Identifier: MIT
#pragma once

#include <zlib.h>

#include <string>

// The text of one gzip stream read whole with zlib, or a note that it was not one.
inline std::string TestGunzip(const std::string& bytes) {
    z_stream zlib{};
    if (inflateInit2(&zlib, 15 + 16) != Z_OK) {
        return "";
    }
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zlib.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char block[16384];
    int result = Z_OK;
    while (result == Z_OK) {
        zlib.next_out = reinterpret_cast<Bytef*>(block);
        zlib.avail_out = sizeof block;
        result = inflate(&zlib, Z_NO_FLUSH);
        out.append(block, sizeof block - zlib.avail_out);
    }
    const bool whole = result == Z_STREAM_END && zlib.avail_in == 0;
    inflateEnd(&zlib);
    return whole ? out : "not one whole gzip stream";
}
