// SPDX-License-Identifier: MIT
#include "text/ShownText.h"

#include "text/TextCodec.h"

std::string ShownText(std::string_view bytes, std::size_t maxBytes) {
    std::string shown = FieldToDisplay(bytes);
    if (shown.size() > maxBytes) {
        std::size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) {
            --cut;  // not inside a character
        }
        shown.resize(cut);
        shown += "...";
    }
    return shown;
}
