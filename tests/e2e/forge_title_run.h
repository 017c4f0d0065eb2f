// The test title's main built with the plugin case (main_forge) and a mod carrying ARM plugins in
// romfs/nativeNX/plugins, run by the headless runner or by vornrecomp (the Forge end-to-end tests).
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "mods/mods_fixture.h"

struct forge_title_run {
  std::string guest = std::string(VORN_BUILD_DIR) + "/guest";
  temp_dir game, mods, saves;
  explicit forge_title_run(const std::vector<std::string> &plugins) {
    mkdirs(game / "exefs");
    write_file(game / "exefs/main", read_file(guest + "/main_forge.nso"));
    for (const char *f : {"sdk", "main.npdm"}) write_file(game / ("exefs/" + std::string(f)), read_file(guest + "/exefs/" + f));
    mkdirs(mods / "Plugins");
    for (const std::string &p : plugins)
      put_file(mods / ("Plugins/romfs/nativeNX/plugins/" + p), read_file(guest + "/" + p));
  }
  std::vector<std::string> env() const {
    return {"VORN_INFLATE=game", "VORN_SAVE_DIR=" + saves.path, "VORN_MODS_DIR=" + mods.path,
            "VORN_GAME_LIB=" + std::string(VORN_BUILD_DIR) + "/standin/vorngame_title.so"};
  }
  child_result runner(std::vector<std::string> extra = {}) const {
    std::vector<std::string> e = env();
    e.insert(e.end(), extra.begin(), extra.end());
    return run_program({guest + "/guest_runner", game.path}, e, "", 60);
  }
  // vornrecomp with a user folder whose mods folder holds the mod; *log gets the program's log.txt.
  child_result program(std::string *log) const {
    temp_dir home;
    mkdirs(home / "VORNRecomp/mods");  // the program takes the user folder's mods folder
    if (system(("cp -r '" + mods.path + "/.' '" + home.path + "/VORNRecomp/mods/'").c_str()) != 0) {
      child_result failed;
      failed.output = "cannot copy the mods folder into " + home.path;
      return failed;
    }
    std::vector<std::string> e = env();
    for (std::string v : std::vector<std::string>{"HOME=" + home.path, "XDG_DATA_HOME=" + home.path, "VORN_ROMFS_ANY=1"})
      e.push_back(v);
    child_result r = run_program({VORN_BINARY, game.path}, e, "", 120);
    *log = read_file(home.path + "/VORNRecomp/log.txt");
    return r;
  }
};
