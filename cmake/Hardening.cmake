# Debian's hardening flags, as dpkg-buildflags gives them with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all: fortified C library calls, a stack protector,
# format-string checks, position-independent executables, and relocations resolved at start
# and then made read-only (relro, bind now). Every target gets them, so the tests run the code
# the package ships. The sanitizer and fuzz builds go without: their runtimes intercept the C
# library calls that fortification replaces.
option(MURMOVA_HARDENING "Build with Debian's hardening flags" ON)
if(NOT MURMOVA_HARDENING OR MURMOVA_SANITIZE OR MURMOVA_FUZZ)
    return()
endif()

# Fortification needs optimisation; without it glibc warns, which -Werror makes an error.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)
# Position-independent executables. The libraries here are all static and end up in them, so
# they are compiled for an executable too: -fPIC, which CMake's POSITION_INDEPENDENT_CODE gives
# a library, would let each of their global functions be replaced at run time, keeps GCC from
# inlining those, and slows the stretcher.
add_compile_options(-fPIE)
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>)
