# Instrumented builds. BILDREIGEN_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer for
# every target, stopping at the first report. BILDREIGEN_TSAN: ThreadSanitizer. BILDREIGEN_FUZZ (clang): coverage for libFuzzer and
# the fuzz targets in fuzz/.
option(BILDREIGEN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(BILDREIGEN_FUZZ "Build the libFuzzer targets (clang)" OFF)
option(BILDREIGEN_TSAN "Build with ThreadSanitizer" OFF)

if(BILDREIGEN_TSAN)
    if(BILDREIGEN_SANITIZE OR BILDREIGEN_FUZZ)
        message(FATAL_ERROR "ThreadSanitizer does not go together with AddressSanitizer.")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

if(BILDREIGEN_SANITIZE OR BILDREIGEN_FUZZ)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(BILDREIGEN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "The fuzz targets need clang (CXX=clang++).")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The decoder helper's system call filter has no room for what the sanitizers' runtimes call (their
# reports read /proc, write logs, start threads): instrumented builds decode in the process.
if(BILDREIGEN_SANITIZE OR BILDREIGEN_TSAN OR BILDREIGEN_FUZZ)
    add_compile_definitions(BILDREIGEN_INSTRUMENTED)
endif()
