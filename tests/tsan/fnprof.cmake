# The profiler's reports while its modes change, over the profiler alone.
vorn_tsan(fnprof SOURCES ${CMAKE_SOURCE_DIR}/runtime/core/fnprof.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/core/fnprof_race.h ${CMAKE_SOURCE_DIR}/runtime/core/fnprof.h)
