# The render-pass cache asked from several threads at once (pipeline builds on compile workers ask for
# passes while the renderer begins its own), on lavapipe.
vorn_tsan(vk_passes
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/pass_cache.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/vk_alloc.cpp
  LIBS -lvulkan
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/passes.h ${CMAKE_SOURCE_DIR}/tests/tsan/vk_tsan_device.h)
