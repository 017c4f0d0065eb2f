# The message parser and reply writer on arbitrary message buffers, plain and domain sessions, with the
# leak check on.
vorn_fuzz(ipc
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/ipc.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  ARGS -runs=200000 -max_len=1024
  ENV ASAN_OPTIONS=detect_leaks=1)
