#include "platform/sharedlibrary.h"

#include <dlfcn.h>

namespace bildreigen::library {

void* open(const char* soname) {
    // Local: its names stay out of the way of the program's own.
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

void* address(void* library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

} // namespace bildreigen::library
