vorn_fuzz(swkbd
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/services/swkbd_utf.cpp
  ARGS -runs=300000 -max_len=1100)
