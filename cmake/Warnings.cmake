# Strict warnings for the project's own targets; BILDREIGEN_WERROR turns them into errors (CI does).
# Program code also forbids implicit conversions from char* to QString, so every text states its
# encoding; tests (option TEST) may write plain string literals.
function(bildreigen_warnings target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "TEST" "" "")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Woverloaded-virtual)
    if(BILDREIGEN_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
    target_compile_definitions(${target} PRIVATE QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
    if(NOT arg_TEST)
        target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII)
    endif()
endfunction()
