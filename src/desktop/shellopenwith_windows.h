#pragma once

#include <string>

// The Windows shell's "Open with" chooser for `path` (UTF-16), started as its own process without
// waiting for it. False when the shell could not start it.
bool shellOpenWith(const std::wstring& path);
