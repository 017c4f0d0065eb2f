# Seeds: the title's modules; leaks of fatal-stopped loads are expected (the fatal stop ends a process).
vorn_fuzz(loader
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/loader.cpp
  LIBS -llz4
  ARGS -runs=100000 -max_len=20000 -detect_leaks=0 ${CMAKE_BINARY_DIR}/guest/fuzz_seeds
  ENV ASAN_OPTIONS=detect_leaks=0)
