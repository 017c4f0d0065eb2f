# Submissions beside the graphics API's fence, wait and finish calls on other threads, on lavapipe.
vorn_tsan(vk_submit
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/submit.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/vk_alloc.cpp
  LIBS -lvulkan)
