# Debian packages of this build (cpack, or the target "package"): the runtime
# package for the build's architecture (library, header, CMake package, jar,
# Javadoc) and, where the simulated board is built for this machine, the
# simulation package, which depends on it.
set(JTUVRA_PACKAGE_MAINTAINER "jtuvra developers <jtuvra@example.org>" CACHE STRING
    "The packages' Maintainer field")

set(package_docs ${PROJECT_BINARY_DIR}/package-docs)
string(TIMESTAMP CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(compressed)
# Debian wants a copyright file and a compressed changelog in each package's
# documentation folder, and compressed manual pages. Only packages get them.
function(jtuvra_package_docs package component)
  set(PACKAGE ${package})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
                 ${package_docs}/${package}/changelog @ONLY)
  set(gz ${package_docs}/${package}/changelog.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9nc ${package_docs}/${package}/changelog > ${gz}
    DEPENDS ${package_docs}/${package}/changelog)
  set(compressed ${compressed} ${gz} PARENT_SCOPE)
  install(FILES ${gz} ${PROJECT_SOURCE_DIR}/packaging/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()

set(packaged Runtime)
jtuvra_package_docs(jtuvra Runtime)
install(FILES packaging/jtuvra.doc-base RENAME jtuvra DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc-base
  COMPONENT Runtime EXCLUDE_FROM_ALL)
# The compressed manual page of a program of the component.
function(jtuvra_manual_page page component)
  set(gz ${package_docs}/${page}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/${page} > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/${page})
  set(compressed ${compressed} ${gz} PARENT_SCOPE)
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()
if(TARGET jtuvra-check)
  jtuvra_manual_page(jtuvra-check.1 Runtime)
endif()
jtuvra_manual_page(jtuvra-runner.1 Runtime)
jtuvra_manual_page(jtuvra-serve.1 Runtime)
if(JTUVRA_PACKAGE_SIMULATION)
  list(APPEND packaged Simulation)
  jtuvra_package_docs(jtuvra-simulation Simulation)
  install(FILES packaging/jtuvra-simulation.doc-base RENAME jtuvra-simulation
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc-base COMPONENT Simulation EXCLUDE_FROM_ALL)
  foreach(page tuvra-run.1 tuvra-view.1 tuvra-sweep.1 jtuvra-spot-picture.1 tuvra-record.1 tuvra-world.1)
    jtuvra_manual_page(${page} Simulation)
  endforeach()
endif()
add_custom_target(jtuvra_package_docs ALL DEPENDS ${compressed})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME jtuvra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${JTUVRA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${packaged})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${JTUVRA_DEB_ARCH})
# A board's library needs the C library of the floor and no more: what
# dpkg-shlibdeps would find asks for more (for libpthread.so.0, the version
# that emptied it), and knows nothing of the soft-float board's libraries,
# which are a folder of unpacked packages.
if(JTUVRA_BOARD_FLOOR)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= ${JTUVRA_FLOOR_GLIBC})")
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME jtuvra)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION java)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "java7-runtime-headless")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "native library and Java API for the Tuvra robot
The JNI library libjtuvra.so and the Java package tuvra (tuvra.jar, for Java 7
and later) drive the Tuvra robot, its pan-tilt camera head and its webcam from
Java, and find red or green spots in the webcam's frames. The library talks to
the robot through the board maker's libvurobot.so, which the system provides.
The package also holds the header and CMake package for native callers, and
the Javadoc.")

set(CPACK_COMPONENT_SIMULATION_DEPENDS Runtime)
set(CPACK_DEBIAN_SIMULATION_PACKAGE_NAME jtuvra-simulation)
set(CPACK_DEBIAN_SIMULATION_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_SIMULATION_PACKAGE_DEPENDS
    "default-jre-headless (>= 2:1.17) | java17-runtime-headless")
set(CPACK_DEBIAN_SIMULATION_DESCRIPTION "Tuvra robot simulation for running jtuvra programs on a PC
A simulated libvurobot.so and a virtual webcam that serves /dev/video0 let a
Java program written for the Tuvra robot's board run unchanged on a PC.
tuvra-run starts such a program on them. The package also holds a sample
scene, a demo that follows a red ball, and jtuvra-spot-picture, which shows
what the spot tracker sees.")

include(CPack)
