# The upscaler's SPIR-V scanner over arbitrary words (its modules may come from the disk cache).
set(fuzz_fsr_src ${CMAKE_SOURCE_DIR}/third_party/fsr-vulkan/src)
vorn_fuzz(fsr_scan
  SOURCES ${fuzz_fsr_src}/ffx_fsr3_shaderblobs.cpp ${fuzz_fsr_src}/ffx_fsr3_glsl.cpp
  ARGS -runs=20000 -max_len=6000
  SEED_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/spirv_seeds.sh $<TARGET_FILE:vornshader> ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds/maxwell
  SEED_DEPENDS vornshader fuzz_maxwell_bin
  DEPENDS ${fuzz_fsr_src}/ffx_fsr3_shaderblobs.h ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_spirv_words.h)
