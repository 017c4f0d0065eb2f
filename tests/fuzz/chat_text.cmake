# The chat box's position file reader and its splitter of typed texts.
vorn_fuzz(chat_text
  SOURCES ${CMAKE_SOURCE_DIR}/runtime/game/chat_text.cpp
  ARGS -runs=50000 -max_len=700)
