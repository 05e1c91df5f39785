#pragma once

#include <QString>

namespace bildreigen {

// A file size in whole kilobytes as plain digits: bytes / 1024 rounded to the nearest whole number,
// halves to the even neighbour (512 bytes give 0, 1536 give 2, 2560 give 2).
QString kilobyteDigits(qint64 bytes);

} // namespace bildreigen
