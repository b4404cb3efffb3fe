# The JVM that the JVM tests start, and the java command that runs a test's
# Java program (JTUVRA_JAVA, a command; JTUVRA_JAVA_PROGRAM, one program).
# Both run on the target: under the emulator when cross compiling.
#
# A cross build compiles the natives against the building JDK's JNI headers
# (jni_md.h is the same for every Linux) and links the tests against the
# target's own libjvm.so: find_package(JNI) would find this machine's.
if(CMAKE_CROSSCOMPILING)
  set(JNI_INCLUDE_DIRS ${JAVA_HOME}/include ${JAVA_HOME}/include/linux)
  # Debian installs each architecture's runtime as java-N-openjdk-ARCH, on
  # this machine or in the folder of the target's packages.
  set(jvm_folders /usr/lib/jvm)
  foreach(root ${CMAKE_FIND_ROOT_PATH})
    list(PREPEND jvm_folders ${root}/usr/lib/jvm)
  endforeach()
  list(TRANSFORM jvm_folders APPEND /java-*-openjdk-${JTUVRA_DEB_ARCH} OUTPUT_VARIABLE patterns)
  file(GLOB target_javas LIST_DIRECTORIES true ${patterns})
  list(SORT target_javas COMPARE NATURAL ORDER DESCENDING)
  set(target_java "")
  if(target_javas)
    list(GET target_javas 0 target_java)
  endif()
  set(JTUVRA_TARGET_JAVA_HOME "${target_java}" CACHE PATH
      "The target's Java runtime, whose libjvm.so the JVM tests link and run under the emulator")
  find_library(JAVA_JVM_LIBRARY jvm PATHS ${JTUVRA_TARGET_JAVA_HOME}/lib/server
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(JTUVRA_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(JTUVRA_JAVA ${JTUVRA_EMULATOR} ${JTUVRA_TARGET_JAVA_HOME}/bin/java)
  # One program that is the target's java, for a test that starts java itself
  # from an emulated process: the emulator runs what that process executes
  # natively. A preload meant for the Java program must pass the emulator.
  list(JOIN JTUVRA_JAVA " " java_command)
  file(WRITE ${PROJECT_BINARY_DIR}/target-java.in
"#!/bin/sh
if [ -n \"\${LD_PRELOAD:-}\" ]; then
  QEMU_SET_ENV=\"LD_PRELOAD=\$LD_PRELOAD\"
  export QEMU_SET_ENV
  unset LD_PRELOAD
fi
exec ${java_command} \"\$@\"
")
  file(CHMOD ${PROJECT_BINARY_DIR}/target-java.in PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  configure_file(${PROJECT_BINARY_DIR}/target-java.in ${PROJECT_BINARY_DIR}/target-java COPYONLY)
  set(JTUVRA_JAVA_PROGRAM ${PROJECT_BINARY_DIR}/target-java)
  if(NOT JAVA_JVM_LIBRARY OR NOT JTUVRA_EMULATOR)
    message(STATUS "No ${JTUVRA_DEB_ARCH} JVM or no emulator: the JVM tests are left out "
                   "(tools/setup.sh --arm installs the JVM)")
    set(JAVA_JVM_LIBRARY "")
  endif()
else()
  find_package(JNI REQUIRED COMPONENTS JVM)
  set(JTUVRA_EMULATOR "")
  set(JTUVRA_JAVA ${Java_JAVA_EXECUTABLE})
  set(JTUVRA_JAVA_PROGRAM ${Java_JAVA_EXECUTABLE})
endif()
