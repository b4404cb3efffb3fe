# jtuvra for native callers: find_package(jtuvra) gives the target
# jtuvra::jtuvra with readProximitySensors, readAmbientSensors, getImage,
# redPart, greenPart and bluePart (header jtuvra/jtuvra.h).
include(${CMAKE_CURRENT_LIST_DIR}/jtuvraTargets.cmake)
