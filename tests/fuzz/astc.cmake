vorn_fuzz(astc
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec_astc.cpp
  ARGS -runs=60000 -max_len=1200)
