vorn_tsan(nvn_counters
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_cmdbuf.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_frame.cpp
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_live.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_frame.h ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_records.h
          ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_live.h ${CMAKE_SOURCE_DIR}/runtime/nvn/nvn_cmdbuf.h
          ${CMAKE_SOURCE_DIR}/tests/nvn/nvn_neighbour_stubs.h ${CMAKE_SOURCE_DIR}/tests/tsan/nvn_calls.h)
