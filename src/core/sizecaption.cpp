#include "core/sizecaption.h"

namespace bildreigen {

QString kilobyteDigits(qint64 bytes) {
    // Exact integer rounding, so the result never depends on the floating-point mode.
    const bool negative = bytes < 0;
    const quint64 magnitude = negative ? quint64(0) - quint64(bytes) : quint64(bytes);
    quint64 whole = magnitude / 1024;
    const quint64 rest = magnitude % 1024;
    if (rest > 512 || (rest == 512 && whole % 2 == 1))
        ++whole;
    if (negative && whole != 0)
        return QLatin1Char('-') + QString::number(whole);
    return QString::number(whole);
}

} // namespace bildreigen
