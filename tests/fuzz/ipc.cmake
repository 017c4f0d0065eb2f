# The message parser and reply writer on arbitrary message buffers, plain and domain sessions, with the
# leak check on.
vorn_fuzz(ipc
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/ipc/ipc.cpp ${CMAKE_SOURCE_DIR}/runtime/shell/log.cpp
  ARGS -runs=200000 -max_len=1024 -close_fd_mask=2
  ENV ASAN_OPTIONS=detect_leaks=1
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/os/ipc/ipc_message.h)
