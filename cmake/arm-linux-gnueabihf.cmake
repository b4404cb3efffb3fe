# The controller board: 32-bit ARM Linux with hard float, built with Debian's
# cross compiler against Debian's armhf packages; programs run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
# This builds against Debian 12's armhf C library; the board library still
# needs nothing newer than glibc 2.4 (README: What the board needs).
