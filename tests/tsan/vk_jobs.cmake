# The shader job queues and the draw path's wait, over the queues alone.
vorn_tsan(vk_jobs SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/shader_jobs.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/vk/jobs_cases.h ${CMAKE_SOURCE_DIR}/tests/tsan/job_stubs.h ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/shaders/shader_jobs.h)
