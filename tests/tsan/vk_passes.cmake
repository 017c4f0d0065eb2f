# The render-pass cache asked from several threads at once (pipeline builds on compile workers ask for
# passes while the renderer begins its own), on lavapipe.
vorn_tsan(vk_passes
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/passes/pass_cache.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/device/vk_alloc.cpp
  LIBS -lvulkan
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/passes/passes.h ${CMAKE_SOURCE_DIR}/tests/tsan/vk_tsan_device.h)
