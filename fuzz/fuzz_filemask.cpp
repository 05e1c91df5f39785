// Mask x name: the text before the first NUL byte is the mask, the rest the name (both UTF-8).
// The ASCII road and the Unicode road must agree wherever both apply.
#include "core/filemask.h"

#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view maskBytes = input.substr(0, split);
    const std::string_view nameBytes = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const bildreigen::FileMask mask(QString::fromUtf8(maskBytes.data(), qsizetype(maskBytes.size())));
    const QString name = QString::fromUtf8(nameBytes.data(), qsizetype(nameBytes.size()));
    const bool matches = mask.matches(name);

    const bool asciiName =
        std::all_of(nameBytes.begin(), nameBytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (mask.isAscii() && asciiName && mask.matchesAscii(nameBytes) != matches)
        std::abort();
    // A mask made of the name itself always matches it.
    if (!bildreigen::FileMask(name).matches(name))
        std::abort();
    return 0;
}
