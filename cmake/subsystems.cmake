# One OBJECT library per subsystem, made of the sources directly in its folder (not its sub-folders).
# Object libraries keep link-time tables (hle_impls, the service table) that a static archive would drop.
set(VORN_RUNTIME_LIBS "")
set(VORN_GAME_DEFS
  VORN_GAME_TITLE="${VORN_GAME_TITLE}"
  VORN_GAME_BUILD_ID="${VORN_GAME_BUILD_ID}"
  VORN_GAME_PROGRAM_ID="${VORN_GAME_PROGRAM_ID}"
  VORN_SHADER_PACKAGE="${VORN_SHADER_PACKAGE}")
# The button prompts' game-file paths (game_constants.h holds the defaults).
foreach(v SHEET_FONT SHEET_PANEL SHEET_HUD SHEET_WINDOW FONT_DEF FONT_PAGE COMMON_ARC RESIDENT_ARC QUEST_ARC)
  if(VORN_PROMPTS_${v})
    list(APPEND VORN_GAME_DEFS VORN_PROMPTS_${v}="${VORN_PROMPTS_${v}}")
  endif()
endforeach()
if(VORN_WEAPON_NAMES)
  list(LENGTH VORN_WEAPON_NAMES vorn_weapon_count)
  if(NOT vorn_weapon_count EQUAL 15)
    message(FATAL_ERROR "VORN_WEAPON_NAMES needs 15 names, has ${vorn_weapon_count}")
  endif()
  list(JOIN VORN_WEAPON_NAMES "\",\"" vorn_weapon_joined)
  list(APPEND VORN_GAME_DEFS "VORN_WEAPON_NAMES=\"${vorn_weapon_joined}\"")
endif()
# The desktop chat client's application id and Flatpak package id (empty: game_constants.h's defaults).
foreach(v DISCORD_APP_ID DISCORD_FLATPAK_ID)
  if(VORN_${v})
    list(APPEND VORN_GAME_DEFS VORN_${v}="${VORN_${v}}")
  endif()
endforeach()
# The hub server's default host and salts (empty: game_constants.h's defaults).
foreach(v HUB_HOST HUB_KEY_SALT FRIEND_SALT ACCOUNT_SALT)
  if(VORN_${v})
    list(APPEND VORN_GAME_DEFS VORN_${v}="${VORN_${v}}")
  endif()
endforeach()
if(VORN_DODGE_SHARED_WITH)
  list(APPEND VORN_GAME_DEFS VORN_DODGE_SHARED_WITH="${VORN_DODGE_SHARED_WITH}")
endif()

function(vorn_subsystem name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/runtime/shell/main\\.cpp$")
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.c)
  endif()
  add_library(${name} OBJECT ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/runtime)
  target_compile_options(${name} PRIVATE ${VORN_WARNINGS})
  target_compile_definitions(${name} PUBLIC ${VORN_GAME_DEFS})
  target_link_libraries(${name} PUBLIC PkgConfig::SDL2 Threads::Threads ${CMAKE_DL_LIBS})
  set(VORN_RUNTIME_LIBS ${VORN_RUNTIME_LIBS} ${name} PARENT_SCOPE)
endfunction()
