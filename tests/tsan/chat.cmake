# The chat box: host input and the overlay calling their chat functions while a game thread runs the
# per-frame tick, over the chat's own sources with the rest of the program reduced to stand-ins.
vorn_tsan(chat
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/chat.cpp ${CMAKE_SOURCE_DIR}/runtime/game/chat_text.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/runtime/game/chat.h ${CMAKE_SOURCE_DIR}/runtime/game/chat_addrs.h
          ${CMAKE_SOURCE_DIR}/tests/tsan/fake_fnhook.h)
