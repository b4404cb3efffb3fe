#!/usr/bin/env bash
# libjtuvra.so exports exactly the JNI natives and the plain functions and
# globals of its API, and takes the board library from libvurobot.so. With a
# C library version (a build that links the C++ runtime in), it needs
# nothing but the C library, no newer than that version, and the board
# library. With the library's source folder too (a board build), it calls
# nothing of a kernel newer than the boards' (Linux 2.6.16).
# With --program first, the file is a program for the board (jtuvra-serve):
# its exports are not the library's, and the rest holds for it too.
set -euo pipefail
program=0
if [[ ${1:-} == --program ]]; then program=1; shift; fi
library=$1 max_glibc=${2:-} sources=${3:-}
expected=$(cat <<'NAMES'
Java_tuvra_Clock_now
Java_tuvra_Clock_woke
Java_tuvra_Clock_worldSleep
Java_tuvra_Diagnostics_enabledN
Java_tuvra_Diagnostics_setEnabledN
Java_tuvra_FrameStream_closeStream
Java_tuvra_FrameStream_nextFrame
Java_tuvra_FrameStream_openStream
Java_tuvra_Tuvra_getBatteryChargeN
Java_tuvra_Tuvra_getBatteryTemperatureN
Java_tuvra_Tuvra_getBatteryTimeLeftN
Java_tuvra_Tuvra_getBatteryVoltageN
Java_tuvra_Tuvra_getConsumptionCurrentN
Java_tuvra_Tuvra_getLeftMotorCurrentN
Java_tuvra_Tuvra_getLeftMotorPositionN
Java_tuvra_Tuvra_getLeftMotorSpeedN
Java_tuvra_Tuvra_getRightMotorCurrentN
Java_tuvra_Tuvra_getRightMotorPositionN
Java_tuvra_Tuvra_getRightMotorSpeedN
Java_tuvra_Tuvra_getSoftwareVersionN
Java_tuvra_Tuvra_getTemperatureN
Java_tuvra_Tuvra_initialiseTuvra
Java_tuvra_Tuvra_leftMotorErrorN
Java_tuvra_Tuvra_printFPN
Java_tuvra_Tuvra_readAmbientSensorsN
Java_tuvra_Tuvra_readAnalogueInputN
Java_tuvra_Tuvra_readDigitalInputN
Java_tuvra_Tuvra_readField
Java_tuvra_Tuvra_readLongRangeSensorsN
Java_tuvra_Tuvra_readManagementSensorN
Java_tuvra_Tuvra_readMotorError
Java_tuvra_Tuvra_readProximitySensorsN
Java_tuvra_Tuvra_readScaled
Java_tuvra_Tuvra_readSensors
Java_tuvra_Tuvra_readTimeLeft
Java_tuvra_Tuvra_readVersion
Java_tuvra_Tuvra_rightMotorErrorN
Java_tuvra_Tuvra_sendCommand
Java_tuvra_Tuvra_setDigitalOutputN
Java_tuvra_Tuvra_setLEDStateN
Java_tuvra_Tuvra_setMotorPositionN
Java_tuvra_Tuvra_setSpeedN
Java_tuvra_Tuvra_turnLEDOffN
Java_tuvra_Tuvra_turnLEDOnN
Java_tuvra_VuroCamera_findSpotIn
Java_tuvra_VuroCamera_findSpotsIn
Java_tuvra_VuroCamera_getImage
Java_tuvra_VuroCamera_getPanMotorLimits
Java_tuvra_VuroCamera_getPanMotorPosition
Java_tuvra_VuroCamera_getSpotPosition
Java_tuvra_VuroCamera_getTiltMotorLimits
Java_tuvra_VuroCamera_getTiltMotorPosition
Java_tuvra_VuroCamera_grabFrame
Java_tuvra_VuroCamera_initialiseMotors
Java_tuvra_VuroCamera_isPanMotorBlocked
Java_tuvra_VuroCamera_isTiltMotorBlocked
Java_tuvra_VuroCamera_setMotorPosition
Java_tuvra_VuroCamera_setSpeed
Java_tuvra_VuroCamera_spotPicture
bluePart
getImage
greenPart
lastImage
panMotor
readAmbientSensors
readProximitySensors
redPart
tiltMotor
tuvra
NAMES
)
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if ((program == 0)) && [[ "$actual" != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$actual") || true
  echo "the exports differ (< expected, > found)"
  exit 1
fi
readelf -d "$library" | grep -q 'NEEDED.*\[libvurobot.so\]'
if nm -D --defined-only "$library" | grep -q ' vnet_\| vb_\| vmot_'; then
  echo "the library contains the board library"
  exit 1
fi
((program)) || echo "exports as expected"
[[ -n $max_glibc ]] || exit 0

needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "needs:" "${needed//$'\n'/ }"
for name in $needed; do
  case "$name" in
    libvurobot.so | libc.so.6 | libm.so.6 | libpthread.so.0 | ld-linux*.so.*) ;;
    *) echo "needs $name, which is not the C library or the board library"; exit 1 ;;
  esac
done
if objdump -T "$library" | grep -E 'GLIBCXX_|CXXABI_'; then
  echo "imports the C++ runtime"
  exit 1
fi
# Every symbol it takes from elsewhere is the C library's (versioned) or the
# board library's; weak ones may stay unresolved.
foreign=$(objdump -T "$library" | awk '$0 ~ /\*UND\*/ && $2 != "w" && $(NF-1) !~ /^\(?GLIBC_/ \
  && $NF !~ /^(vb_|vnet_|vmot_|tuv_)/ {print $(NF-1), $NF}')
if [[ -n $foreign ]]; then
  echo "imports symbols of other libraries:"
  echo "$foreign"
  exit 1
fi
highest=$(objdump -T "$library" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
echo "highest C library version: GLIBC_$highest (at most GLIBC_$max_glibc)"
if [[ $(printf '%s\n' "$highest" "$max_glibc" | sort -V | tail -1) != "$max_glibc" ]]; then
  echo "needs a newer C library than GLIBC_$max_glibc"
  exit 1
fi
[[ -n $sources ]] || exit 0

# What came after Linux 2.6.16 and would fail there (or, as a flag at open,
# be ignored): none of it is imported, and no such flag is in the sources.
newer_calls='pipe2|dup3|accept4|eventfd|eventfd_read|eventfd_write|signalfd|timerfd_[a-z]+'
newer_calls+='|epoll_create1|epoll_pwait|inotify_init1|utimensat|futimens|fallocate|preadv|pwritev'
newer_calls+='|recvmmsg|sendmmsg|splice|tee|vmsplice|sync_file_range|getrandom|memfd_create'
newer_calls+='|renameat2|copy_file_range|statx|close_range|pidfd_[a-z_]+'
calls=$(objdump -T "$library" | awk '$0 ~ /\*UND\*/ {print $NF}' | grep -xE "$newer_calls" || true)
if [[ -n $calls ]]; then
  echo "imports system calls newer than Linux 2.6.16:" $calls
  exit 1
fi
newer_flags='O_CLOEXEC|SOCK_CLOEXEC|SOCK_NONBLOCK|F_DUPFD_CLOEXEC|EPOLL_CLOEXEC|IN_CLOEXEC'
newer_flags+='|IN_NONBLOCK|MSG_CMSG_CLOEXEC|O_PATH|O_TMPFILE|EFD_[A-Z]+|SFD_[A-Z]+|TFD_[A-Z]+'
if grep -rnwE "$newer_flags" "$sources" --include='*.cpp' --include='*.h' --include='*.c'; then
  echo "asks a kernel newer than Linux 2.6.16 for flags at a call"
  exit 1
fi
echo "no system call or flag newer than Linux 2.6.16"
