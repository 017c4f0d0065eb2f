# One OBJECT library per subsystem, made of the sources in its folder and its area sub-folders.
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
# The desktop chat client's application id and Flatpak package id, the text layout's fonts, the presence's
# name tables and the hub's village-quest paths (empty: game_constants.h's defaults).
foreach(v DISCORD_APP_ID DISCORD_FLATPAK_ID TEXT_FONT_DEF TEXT_FONT_PAGE PRESENCE_MONSTER_NAMES PRESENCE_QUEST_MESSAGES
          VQ_TEXT_ARCHIVE VQ_QUEST_DATA)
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
# Rich presence's name tables: lists of 8 towns, 27 maps and 15 weapon classes with their asset keys.
foreach(table TOWNS:8 MAPS:27 WEAPONS:15 WEAPON_KEYS:15)
  string(REPLACE ":" ";" pair ${table})
  list(GET pair 0 v)
  list(GET pair 1 want)
  if(VORN_PRESENCE_${v})
    list(LENGTH VORN_PRESENCE_${v} have)
    if(NOT have EQUAL want)
      message(FATAL_ERROR "VORN_PRESENCE_${v} needs ${want} names, has ${have}")
    endif()
    list(JOIN VORN_PRESENCE_${v} "\",\"" joined)
    list(APPEND VORN_GAME_DEFS "VORN_PRESENCE_${v}=\"${joined}\"")
  endif()
endforeach()
if(VORN_DODGE_SHARED_WITH)
  list(APPEND VORN_GAME_DEFS VORN_DODGE_SHARED_WITH="${VORN_DODGE_SHARED_WITH}")
endif()

# vorn_subsystem(<name> <dir> [<sub-folder of another subsystem>...]): the sources of <dir> and of its
# sub-folders, but for those of the sub-folders named, which are subsystems of their own.
function(vorn_subsystem name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/runtime/shell/main\\.cpp$")
  foreach(own ${ARGN})
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_SOURCE_DIR}/${dir}/${own}/")
  endforeach()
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
