# Submissions beside the graphics API's fence, wait and finish calls on other threads, on lavapipe.
vorn_tsan(vk_submit
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/device/submit.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/device/vk_alloc.cpp
  LIBS -lvulkan)
