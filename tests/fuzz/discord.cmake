# Rich presence's reader of the desktop client's frames and its activity JSON (parses as JSON).
vorn_fuzz(discord
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/discord.cpp ${CMAKE_SOURCE_DIR}/tests/game/discord_alone.cpp
  FLAGS -I${CMAKE_SOURCE_DIR}/tests
  ARGS -runs=30000 -max_len=8000 -close_fd_mask=2
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/game/discord.h)
