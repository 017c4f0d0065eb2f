// Constants of the one supported game version. Each comes from a CMake cache variable of the same name,
// so a build for real game files sets them there; the defaults are neutral placeholders that the test
// fixtures share.
#pragma once

#ifndef VORN_GAME_TITLE
#define VORN_GAME_TITLE "the game"
#endif
#ifndef VORN_GAME_BUILD_ID
#define VORN_GAME_BUILD_ID "0123456789ABCDEF"
#endif
#ifndef VORN_GAME_PROGRAM_ID
#define VORN_GAME_PROGRAM_ID "0100000000010000"
#endif
#ifndef VORN_SHADER_PACKAGE
#define VORN_SHADER_PACKAGE "nativeNX/system/shader/vorn_shaders.pkg"
#endif

#define VORN_VERSION "0.20.5.1-linux"
#define VORN_WINDOW_TITLE "VORN Recomp"
