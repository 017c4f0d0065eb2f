# Reflection and the NoContraction pass over arbitrary words (the disk cache is outside input). Seeds: the
# title's programs as vornshader compiles them.
vorn_fuzz(spirv_reflect
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/spirv_reflect.cpp
  ARGS -runs=1500 -max_len=6000
  SEED_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/spirv_seeds.sh $<TARGET_FILE:vornshader> ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds/maxwell
  SEED_DEPENDS vornshader fuzz_maxwell_bin
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_spirv_words.h)
