# The upscaler's blob cache: warm-up threads and callers asking for the same permutations at once.
set(tsan_fsr_src ${CMAKE_SOURCE_DIR}/third_party/fsr-vulkan/src)
vorn_tsan(vk_fsr_blobs
  SOURCES ${tsan_fsr_src}/ffx_fsr3_shaderblobs.cpp ${tsan_fsr_src}/ffx_fsr3_glsl.cpp
  DEPENDS ${tsan_fsr_src}/ffx_fsr3_shaderblobs.h ${tsan_fsr_src}/ffx_vk_portable.h)
