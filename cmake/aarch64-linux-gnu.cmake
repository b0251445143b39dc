# Cross-building for Debian 12 arm64 (Raspberry Pi OS 64-bit underneath) on a Debian build
# machine, through Debian's multiarch: the host's clang targets aarch64 and links with
# binutils-aarch64-linux-gnu, the arm64 libraries and headers come from the :arm64 -dev packages
# beside the host's own, and Qt's build tools (moc, rcc, uic) are the host's.
#     cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake \
#       -DVEILLE_BUS_BUILD_PROGRAMS=build/BuildPrograms.cmake
# The last setting names the programs that run during the build, built for the build machine by
# a native build (see the top CMakeLists.txt).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
# The target's binary tools: the stripping of the package and the driver's export checks read
# arm64 objects.
set(CMAKE_NM aarch64-linux-gnu-nm)
set(CMAKE_STRIP aarch64-linux-gnu-strip)
set(CMAKE_OBJDUMP aarch64-linux-gnu-objdump)

# Libraries and packages are looked up in the multiarch folders of the root file system, where
# the arm64 ones sit; programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Qt's tools and their CMake files are the build machine's own Qt.
execute_process(COMMAND dpkg-architecture -qDEB_BUILD_MULTIARCH
  OUTPUT_VARIABLE build_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${build_multiarch}/cmake)

# Tests that run an arm64 program directly run it under qemu-user.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)

# pkg-config reads the arm64 libraries' .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
