# Screenshot requests from several threads beside the presenting thread's decision each frame.
vorn_tsan(vk_shots
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/frame/shots.cpp
  LIBS -I${STB_INCLUDE_DIRS} ${STB_LDFLAGS}
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/nvn/vulkan/frame/shots.h)
