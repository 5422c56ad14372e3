# Cross-building for 64-bit Arm on Debian: the compilers of crossbuild-essential-arm64, the
# arm64 libraries installed through multiarch (libfftw3-dev:arm64 and the others that
# scripts/setup names), and the tests run under qemu-user:
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DMURMOVA_CORE_ONLY=ON
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Multiarch puts the arm64 libraries beside the build machine's, in /usr/lib/aarch64-linux-gnu:
# their pkg-config files are found by the cross pkg-config, their CMake packages through
# CMAKE_LIBRARY_ARCHITECTURE.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")

# CTest and gtest_discover_tests run the test binaries through the emulator. Without a -L
# prefix, qemu takes the dynamic loader and every library from the multiarch arm64 packages,
# so the loader and the C library always come from the same glibc build.
find_program(MURMOVA_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MURMOVA_QEMU_AARCH64})
