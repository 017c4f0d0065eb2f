# Random graphics API calls on random guest memory: the recorders and object calls must never touch host
# memory outside their records and the guest window; the fatal stop of a full command memory returns here.
vorn_fuzz(nvn_calls
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_cmdbuf.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_frame.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_live.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_device.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_window.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_memory.cpp
  ARGS -runs=30000 -max_len=2048
  ENV ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_frame.h ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_records.h
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_live.h ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_cmdbuf.h
          ${CMAKE_SOURCE_DIR}/tests/nvn/nvn_neighbour_stubs.h)
