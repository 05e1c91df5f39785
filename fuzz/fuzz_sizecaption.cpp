// The size caption for any byte count: plain digits (a sign only below zero) within half a
// kilobyte of the exact quotient, halves going to the even neighbour.
#include "core/sizecaption.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8)
        return 0;
    int64_t bytes;
    std::memcpy(&bytes, data, sizeof bytes);
    const QString text = bildreigen::kilobyteDigits(bytes);
    bool ok = false;
    const qint64 kb = text.toLongLong(&ok);
    if (!ok || text.contains(QLatin1Char('+')) || text.contains(QLatin1Char(' ')) ||
        text.startsWith(QLatin1String("-0")))
        std::abort();
    // |kb * 1024 - bytes| <= 512, in 128-bit arithmetic so nothing overflows.
    const __int128 difference = __int128(kb) * 1024 - bytes;
    if (difference > 512 || difference < -512)
        std::abort();
    if ((difference == 512 || difference == -512) && kb % 2 != 0)
        std::abort();
    return 0;
}
