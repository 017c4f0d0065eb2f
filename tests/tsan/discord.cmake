# Rich presence's IPC thread and a game thread handing over activities, against a test server.
vorn_tsan(discord
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/discord.cpp ${CMAKE_SOURCE_DIR}/tests/game/discord_alone.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/game/discord.h)
