# The quest photo's request from a game thread against the shader waits of the render thread.
vorn_tsan(vk_photo SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/shader_jobs.cpp ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/frame/photo.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/shader_jobs.h)
