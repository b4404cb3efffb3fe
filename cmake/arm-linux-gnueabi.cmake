# The soft-float board: 32-bit ARM Linux, ARMv5TE and up, with Debian's
# cross compiler for armel (whose default processor is the ARMv5TE). The
# board's libraries and Java runtime come from Debian's armel packages,
# unpacked into JTUVRA_TARGET_ROOT (tools/armel-root.sh makes it), where
# programs run under qemu-arm too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
set(JTUVRA_TARGET_ROOT "${CMAKE_CURRENT_LIST_DIR}/../build-armel/root" CACHE PATH
    "Debian's armel packages, unpacked: the board's libraries and Java runtime")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES JTUVRA_TARGET_ROOT)
cmake_path(ABSOLUTE_PATH JTUVRA_TARGET_ROOT NORMALIZE OUTPUT_VARIABLE root)
set(CMAKE_FIND_ROOT_PATH ${root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# The folder first, then this machine (for headers of every architecture).
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# What the folder's libraries need in turn is found there too.
set(link_folders "-Wl,-rpath-link,${root}/lib/arm-linux-gnueabi:${root}/usr/lib/arm-linux-gnueabi")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${link_folders})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${link_folders})
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${root})
