# Maven coordinates of the Java API (tuvra) and the simulation's test API
# (tuvra-sim). The packages install each POM the way Debian installs Java
# libraries: in /usr/share/maven-repo under the version and under "debian",
# each beside a link to the jar in /usr/share/java, so that offline Maven
# builds on Debian resolve them. The build folder's maven/repository holds
# both in a local repository's layout, for tools/maven-install.sh.
set(JTUVRA_MAVEN_GROUP org.jtuvra)
string(REPLACE . / group_path ${JTUVRA_MAVEN_GROUP})
string(REGEX MATCHALL "/" slashes "${group_path}")
list(LENGTH slashes group_depth)
set(to_share "../../..")  # from a version's folder past the artifact and the repository
foreach(i RANGE ${group_depth})
  string(APPEND to_share "/..")
endforeach()

# target makes the jar; ARGN: the artifacts it depends on, at the same version.
function(jtuvra_maven artifact target jar component description)
  set(ARTIFACT ${artifact})
  set(DESCRIPTION ${description})
  set(debian_repo ${PROJECT_BINARY_DIR}/maven-repo/${component})
  set(local ${PROJECT_BINARY_DIR}/maven/repository/${group_path}/${artifact}/${PROJECT_VERSION})
  foreach(VERSION ${PROJECT_VERSION} debian)
    set(DEPENDENCIES "")
    if(ARGN)
      string(APPEND DEPENDENCIES "  <dependencies>\n")
      foreach(dependency ${ARGN})
        string(APPEND DEPENDENCIES "    <dependency>\n"
          "      <groupId>${JTUVRA_MAVEN_GROUP}</groupId>\n"
          "      <artifactId>${dependency}</artifactId>\n"
          "      <version>${VERSION}</version>\n"
          "    </dependency>\n")
      endforeach()
      string(APPEND DEPENDENCIES "  </dependencies>\n")
    endif()
    set(folder ${debian_repo}/${group_path}/${artifact}/${VERSION})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/maven.pom.in ${folder}/${artifact}-${VERSION}.pom
                   @ONLY)
    file(CREATE_LINK ${to_share}/java/${artifact}.jar ${folder}/${artifact}-${VERSION}.jar SYMBOLIC)
    if(VERSION STREQUAL PROJECT_VERSION)
      configure_file(${PROJECT_SOURCE_DIR}/packaging/maven.pom.in
                     ${local}/${artifact}-${VERSION}.pom @ONLY)
    endif()
  endforeach()
  set(exclude)
  if(NOT component STREQUAL Runtime)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  install(DIRECTORY ${debian_repo}/ DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/maven-repo
    COMPONENT ${component} ${exclude})
  add_custom_command(OUTPUT ${local}/${artifact}-${PROJECT_VERSION}.jar
    COMMAND ${CMAKE_COMMAND} -E copy ${jar} ${local}/${artifact}-${PROJECT_VERSION}.jar
    DEPENDS ${jar} COMMENT "The Maven artifact ${JTUVRA_MAVEN_GROUP}:${artifact}")
  add_custom_target(maven_${artifact} ALL DEPENDS ${local}/${artifact}-${PROJECT_VERSION}.jar)
  add_dependencies(maven_${artifact} ${target})
endfunction()

# One jar for both machines: the API with this build's libjtuvra.so and that of
# a build for the other machine (JTUVRA_OTHER_BUILD), each stripped, under
# tuvra/native/linux-ARCH/ (ARCH as os.arch names it, armel for the
# soft-float board, whose JVM's os.arch is arm too), which the API loads
# when java.library.path holds no libjtuvra.so.
set(JTUVRA_OTHER_BUILD "" CACHE PATH
    "A build folder for the other machine, whose libjtuvra.so the jar for both machines carries too")
set(java_arch ${JTUVRA_DEB_ARCH})
if(JTUVRA_DEB_ARCH STREQUAL armhf)
  set(java_arch arm)
elseif(JTUVRA_DEB_ARCH STREQUAL arm64)
  set(java_arch aarch64)
endif()
set(natives ${PROJECT_BINARY_DIR}/natives)
set(native ${natives}/tuvra/native/linux-${java_arch}/libjtuvra.so)
if(CMAKE_STRIP)
  set(strip_native ${CMAKE_STRIP} --strip-unneeded ${native})
else()
  set(strip_native ${CMAKE_COMMAND} -E true)
endif()
add_custom_command(OUTPUT ${native}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${natives}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:jtuvra> ${native}
  COMMAND ${strip_native}
  DEPENDS jtuvra COMMENT "libjtuvra.so for the jar of both machines")
add_custom_target(jtuvra_native ALL DEPENDS ${native})

# A soft-float board's build (JTUVRA_SOFT_FLOAT_BUILD, built first) adds its
# libjtuvra.so too, under linux-armel: one jar for the PC and both boards.
set(JTUVRA_SOFT_FLOAT_BUILD "" CACHE PATH
    "A soft-float board's build folder, whose libjtuvra.so the jar for both machines carries too")
set(soft_float_natives "")
if(JTUVRA_SOFT_FLOAT_BUILD)
  if(EXISTS ${JTUVRA_SOFT_FLOAT_BUILD}/natives/tuvra/native/linux-armel/libjtuvra.so)
    set(soft_float_natives -C ${JTUVRA_SOFT_FLOAT_BUILD}/natives tuvra)
  else()
    message(STATUS "No libjtuvra.so in ${JTUVRA_SOFT_FLOAT_BUILD}/natives (build it first): "
                   "the jar for both machines has none for the soft-float board")
  endif()
endif()

set(JTUVRA_JAR_FOR_MAVEN $<TARGET_PROPERTY:tuvra_jar,JAR_FILE>)
set(JTUVRA_BOTH_JAR "")
if(JTUVRA_OTHER_BUILD)
  file(GLOB other_native ${JTUVRA_OTHER_BUILD}/natives/tuvra/native/linux-*/libjtuvra.so)
  if(other_native STREQUAL "${JTUVRA_OTHER_BUILD}/natives/tuvra/native/linux-${java_arch}/libjtuvra.so")
    message(FATAL_ERROR "JTUVRA_OTHER_BUILD (${JTUVRA_OTHER_BUILD}) is a build for this machine too")
  elseif(other_native)
    set(JTUVRA_BOTH_JAR ${PROJECT_BINARY_DIR}/java/tuvra-both-${PROJECT_VERSION}.jar)
    add_custom_command(OUTPUT ${JTUVRA_BOTH_JAR}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_PROPERTY:tuvra_jar,JAR_FILE> ${JTUVRA_BOTH_JAR}
      COMMAND ${Java_JAR_EXECUTABLE} uf ${JTUVRA_BOTH_JAR} -C ${natives} tuvra
              -C ${JTUVRA_OTHER_BUILD}/natives tuvra ${soft_float_natives}
      # The copy's target, not its file: a file that two targets depend on is
      # made by both, side by side, and one strips what the other writes.
      DEPENDS tuvra_jar $<TARGET_PROPERTY:tuvra_jar,JAR_FILE> jtuvra jtuvra_native ${other_native}
      COMMENT "The Java API with the natives of both machines")
    add_custom_target(tuvra_both_jar ALL DEPENDS ${JTUVRA_BOTH_JAR})
    set(JTUVRA_JAR_FOR_MAVEN ${JTUVRA_BOTH_JAR})
  else()
    message(STATUS "No libjtuvra.so in ${JTUVRA_OTHER_BUILD}/natives (build it first): "
                   "no jar for both machines")
  endif()
endif()

jtuvra_maven(tuvra tuvra_jar ${JTUVRA_JAR_FOR_MAVEN} Runtime
  "The Java API of the Tuvra robot: the robot, its pan-tilt camera head, its webcam and spot tracking")
if(JTUVRA_BOTH_JAR)
  add_dependencies(maven_tuvra tuvra_both_jar)
endif()
if(JTUVRA_SIMULATED_BOARD)
  jtuvra_maven(tuvra-sim tuvra_sim_jar $<TARGET_PROPERTY:tuvra_sim_jar,JAR_FILE> Simulation
    "The Tuvra simulation's test API (tuvra.sim): the simulated world of a robot program's tests on a PC"
    tuvra)
endif()
