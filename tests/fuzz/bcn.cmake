vorn_fuzz(bcn
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/texdec/texdec_bcn.cpp
  ARGS -runs=50000 -max_len=600)
