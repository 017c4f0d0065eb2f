# Seeds: the title's modules. Each run starts from a fresh guest window; a leak fails the run.
vorn_fuzz(loader
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/os/loader/loader.cpp
  LIBS -llz4
  ARGS -runs=20000 -max_len=20000
  ENV FUZZ_LOADER_EXEFS=${CMAKE_BINARY_DIR}/guest/exefs
  SEED_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/copy_seeds.sh ${CMAKE_BINARY_DIR}/guest/fuzz_seeds
  SEED_DEPENDS guest_fixtures
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/loader_alone.h)
