// The settings panel's main view: the rows of the selected tab followed by the footer, the button rows
// the tabs place (other views, detaching and moving the window, folder pickers), and the Cheats tab with
// its paste-and-add entry.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "mods/cheats.h"
#include "shell/ui.h"
#include "ui/settings_friends.h"
#include "ui/settings_internal.h"

namespace sp {

// ---- Button rows ----

void keybinds_row(std::vector<Row> &rows) {
  action(rows, "keybinds", tr("Keybinds"), [] { push(VIEW_KEYBINDS, "bind.0"); }, true);
  rows.back().help = tr("The keys and mouse buttons for the Switch controller's buttons, for moving and for the item "
                        "bar, and the chat key.");
}

void actions_row(std::vector<Row> &rows) {
  action(rows, "actions", tr("Game actions"), [] { push(VIEW_ACTIONS, "act.enable"); }, true);
  rows.back().help = tr("Rebind the game itself: every action of a hunt, of the town and of the menus on the "
                        "controller button, key or mouse button you choose, also per weapon, with the controller or "
                        "the keyboard drawn beside the list. The keys for moving, the item bar and chat are there too "
                        "(Keys). Off by default.");
}

void detach_row(std::vector<Row> &rows) {
  action(rows, "detach", tr(s.detached ? "Attach menu" : "Detach menu"),
         [] {
           bool was = s.detached;
           s.detached = !was;
           if (was) s.custom_size[0] = s.custom_size[1] = 0;  // the next detach starts at the usual size
         },
         true);
  rows.back().help = tr(s.detached ? "Puts the menu back at the top of the screen, at its usual size."
                                   : "Lets the menu go anywhere on the screen: use Move menu, or drag its tabs with "
                                     "the mouse. Its bottom right corner sizes it.");
}

void move_row(std::vector<Row> &rows) {
  if (!s.detached) return;
  action(rows, "move", tr("Move menu"),
         [] {
           float x = s.custom_pos[0], y = s.custom_pos[1];
           if (ImGui::GetCurrentContext())
             if (ImGuiWindow *w = ImGui::FindWindowByName("Settings##main")) x = w->Pos.x, y = w->Pos.y;
           s.move_origin[0] = s.custom_pos[0] = x;
           s.move_origin[1] = s.custom_pos[1] = y;
           push(VIEW_MOVE, "move.accept");
         },
         true);
}

// The picker runs on the main loop; its folder comes back through the panel frame.
void folder_rows(std::vector<Row> &rows, bool backup) {
  char *field = backup ? s.working.BackupLocation : s.working.SaveLocation;
  int kind = backup ? 11 : 4;
  action(rows, backup ? "backup.location.pick" : "save.location.pick", tr("Choose folder"),
         [kind] { ui_request_import(kind); }, true);
  rows.back().help = tr(backup ? "Opens your system's folder picker to choose the backup folder."
                               : "Opens your system's folder picker to choose the save folder.");
  action(rows, backup ? "backup.location.reset" : "save.location.reset",
         tr(backup ? "Use the save folder" : "Use the default folder"), [field] { field[0] = 0; }, field[0] != 0);
  // Never a format: the default folder's text holds "%APPDATA%".
  rows.back().help = tr(backup ? "Puts the save backups in a backups folder in the save folder again, after Save and "
                                 "a restart. Backups in the other folder are left where they are."
                               : "Keeps the save in the default folder again (%APPDATA%\\VORNRecomp\\save on "
                                 "Windows, ~/.local/share/VORNRecomp/save on Linux) after Save and a restart. The save "
                                 "in the other folder is left where it is.");
}

// ---- Cheats tab ----

static bool add_cheat(const std::string &text, std::string &message) {
  int before = cheats_count();
  char why[256] = "";
  if (!cheats_add(text.c_str(), why, sizeof why)) {
    message = tr(why);
    return false;
  }
  // Added cheats are on in the engine already: saved as they are, not an unsaved change.
  for (int now = cheats_count(); before < now; before++) {
    cheat_tab.edit.push_back(1);
    cheat_tab.saved.push_back(1);
  }
  return true;
}

static void open_cheat_paste() {
  s.keyboard_title = tr("Copy a cheat (its [Name] line and its codes), then Paste and Add.");
  s.text_start.clear();
  s.entry_text.clear();
  s.cursor = 0;
  s.max_len = 65536;
  s.caps = false;
  s.select_all = false;
  s.paste_only = true;
  s.accept = add_cheat;
  push(VIEW_ENTRY, "key.paste");
}

void cheat_rows(std::vector<Row> &rows) {
  action(rows, "cheats.add", tr("Add a cheat"), open_cheat_paste, true);
  rows.back().help = tr("Paste a cheat code (Atmosphere format, as for Ryujinx). It is saved in cheats/added.txt and "
                        "turns on right away.");
  header(rows, "cheats.header", tr("Cheats"));
  if (cheat_tab.edit.empty()) {
    action(rows, "cheats.none", tr("No cheats found in the cheats folder"), [] {}, true);
    return;
  }
  for (size_t i = 0; i < cheat_tab.edit.size(); i++) {
    Row r;
    r.key = "cheat." + std::to_string(i);
    r.label = cheats_name((int)i);
    r.help = cheats_file((int)i);
    // Decision: a master code stays a usable row without callbacks, so focusing it still names its file.
    if (cheats_master((int)i)) {
      r.value = tr("Always on");
    } else {
      r.value = tr(cheat_tab.edit[i] ? "On" : "Off");
      r.adjust = [i](int d) {
        if (i < cheat_tab.edit.size()) cheat_tab.edit[i] = d > 0 ? 1 : 0;
        s.saved = false;
      };
      r.activate = [i] {
        if (i < cheat_tab.edit.size()) cheat_tab.edit[i] = cheat_tab.edit[i] ? 0 : 1;
        s.saved = false;
      };
    }
    rows.push_back(std::move(r));
  }
}

// ---- The main view ----

// The rows of each tab; a tab not listed gives its footer alone.
static void (*const tab_rows[9])(std::vector<Row> &) = {
    display_rows, graphics_rows, controls_rows, network_rows, friends_rows, misc_rows, mods_rows, cheat_rows, menu_rows,
};

void footer_rows(std::vector<Row> &rows, bool is_dirty) {
  header(rows, "actions.gap", "");
  if (s.tab == 8) {
    action(rows, "restart", tr("Restart"), [] { push(VIEW_RESTART, "dialog.cancel"); }, true);
    action(rows, "exit", tr("Exit game"), [] { push(VIEW_EXIT, "dialog.cancel"); }, true);
  }
  action(rows, "save", tr("Save"), [] { s.save_requested = 1; }, is_dirty);
  action(rows, "reset", tr("Reset this tab"), [] { push(VIEW_RESET, "dialog.cancel"); }, true);
}

std::vector<Row> main_rows(bool is_dirty) {
  std::vector<Row> rows;
  if (s.tab >= 0 && s.tab < 9 && tab_rows[s.tab]) tab_rows[s.tab](rows);
  footer_rows(rows, is_dirty);
  return rows;
}

}  // namespace sp
