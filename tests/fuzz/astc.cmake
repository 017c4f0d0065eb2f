vorn_fuzz(astc
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec/texdec_astc.cpp
  ARGS -runs=20000 -max_len=1200
  SEED_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/astc_seeds.sh)
