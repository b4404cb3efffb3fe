# find_package(JNI) looks in JAVA_HOME or a default-java folder that a fresh
# machine may lack: take the JDK of the javac on PATH when JAVA_HOME is unset.
if(NOT DEFINED ENV{JAVA_HOME} OR "$ENV{JAVA_HOME}" STREQUAL "")
  find_program(JTUVRA_JAVAC javac REQUIRED)
  file(REAL_PATH "${JTUVRA_JAVAC}" javac_real)
  cmake_path(GET javac_real PARENT_PATH java_bin)
  cmake_path(GET java_bin PARENT_PATH java_home)
  set(ENV{JAVA_HOME} "${java_home}")
  message(STATUS "JAVA_HOME taken from javac: ${java_home}")
endif()
set(JAVA_HOME "$ENV{JAVA_HOME}")
