# The hardening Debian builds its packages with: position-independent executables, stack
# protection, fortified C library calls and read-only relocations bound at start. Instrumented
# builds (sanitizers, fuzzing) bring their own run-time checks and go without.
if(NOT (BILDREIGEN_SANITIZE OR BILDREIGEN_TSAN OR BILDREIGEN_FUZZ))
    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    add_compile_options(-fstack-protector-strong
                        # Fortified calls need the optimizer; a Debug build goes without them.
                        "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
    add_link_options(-Wl,-z,relro,-z,now)
endif()
