# Cross build for Raspberry Pi OS / Debian 12 arm64 with Debian's own
# multiarch packages (scripts/setup-debian arm64): the aarch64-linux-gnu
# compilers of crossbuild-essential-arm64, the arm64 libraries and their
# headers from the :arm64 -dev packages, and Qt's code generators (moc, uic,
# rcc) from the amd64 qt6-base-dev-tools, which the arm64 Qt packages name
# by the same paths.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Multiarch puts both architectures under one root: find_* look in
# /usr/lib/aarch64-linux-gnu and /usr/include/aarch64-linux-gnu through
# CMAKE_LIBRARY_ARCHITECTURE, and programs are taken from the host.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the arm64 .pc files (and the architecture-free ones).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Qt's tools from the host's Qt: with QT_HOST_PATH Qt's CMake takes
# Qt6CoreTools and Qt6WidgetsTools from the amd64 packages. (Debian's arm64
# Qt, built natively, does not insist on it: its own tool targets name the
# same /usr/lib/qt6/libexec programs, which qt6-base-dev-tools, Multi-Arch
# foreign, provides for amd64.)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# The arm64 programs built here (the unit tests) run under qemu: no binfmt
# is needed, and the arm64 loader and libraries are where multiarch put them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
