# The menu lines of menus_learned.txt and the shipped text, with seeds written by the target. The parser's
# log lines go with the closed stderr; libFuzzer keeps the sanitizers' reports on a stderr of their own.
vorn_fuzz(geoms_line
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/input/menuptr_geoms.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  ARGS -runs=30000 -max_len=2000 -close_fd_mask=2
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/input/menuptr.h)
