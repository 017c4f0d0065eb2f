# Reflection and the NoContraction pass over arbitrary words (the disk cache is outside input).
vorn_fuzz(spirv_reflect
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/spirv_reflect.cpp
  ARGS -runs=20000 -max_len=4096)
