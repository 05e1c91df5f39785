#pragma once

namespace bildreigen::library {

// Shared libraries the program needs only for one rarely used feature (the desktop's application
// database, one save format) are loaded when that feature is first used rather than at start:
// every library loaded at start costs resident memory for the whole session.

// Loads the library named by `soname` (with the libraries it needs) and keeps it loaded; null
// when it cannot be loaded.
void* open(const char* soname);

// The address of `name` in `library` (and the libraries it loaded), or null.
void* address(void* library, const char* name);

// Sets `function` to `name` in `library`; false when the library lacks it.
template <typename Function> bool bind(void* library, const char* name, Function*& function) {
    function = reinterpret_cast<Function*>(address(library, name));
    return function != nullptr;
}

} // namespace bildreigen::library
