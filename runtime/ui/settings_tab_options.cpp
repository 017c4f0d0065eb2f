// The settings panel's Controls tab (controller, keyboard and mouse settings, and the ways into the
// Keybinds view and the game actions editor) and its Menu Options tab (the panel's own look and
// behaviour, the menu confirm button, bonus content and the save and backup folders).
#include <cstring>
#include <string>

#include "ui/settings_internal.h"

namespace sp {

// A number row whose bounds are its setting's range in the settings table.
void ranged(std::vector<Row> &rows, const char *key, const char *label, float *field, float step, const char *ini) {
  // The bounds are looked up under `ini`, the same name the row is given for its setting, so the
  // row's limits follow the settings table and no caller repeats them.
  float min = 0, max = 0;
  config_range(ini, &min, &max);
  number(rows, key, tr(label), field, min, max, step, ini);
}

// The pointer's type picks this overload. The table's bounds come back as floats and are cast to
// int, which drops a fraction toward zero: 2.9 would become 2, so an integer setting needs
// whole-number bounds.
void ranged(std::vector<Row> &rows, const char *key, const char *label, int32_t *field, int step, const char *ini) {
  float min = 0, max = 0;
  config_range(ini, &min, &max);
  number(rows, key, label, field, (int)min, (int)max, step, ini);
}

// Keeps the order it is given, because the callers store the chosen index as the setting's value.
// With {"Position", "Label"}, picking the second text stores 1, whatever the language, so
// reordering a list changes what a stored value means.
static std::vector<std::string> translated(std::initializer_list<const char *> texts) {
  std::vector<std::string> out;
  for (const char *t : texts) out.push_back(tr(t));
  return out;
}

// ---- Controls ----

void controls_rows(std::vector<Row> &rows) {
  // The rows edit the working copy, which discard() can put back to the baseline. The choice
  // callbacks capture nothing and go through `s`, and the other rows hold addresses inside
  // s.working, so neither depends on this function's locals once it has returned. A setting added
  // here also needs its field in case 2 of reset_section(), or the tab's reset leaves it alone.
  Config &w = s.working;
  add_choice(rows, "face", "Face buttons", w.FaceButtons, translated({"Position", "Label"}),
             [](int i) { s.working.FaceButtons = i; }, "FaceButtons");
  add_bool(rows, "background", "Background input", &w.BackgroundInput, "BackgroundInput");
  add_bool(rows, "kbm.prompts", "Keyboard button prompts", &w.KeyboardPrompts, "KeyboardPrompts");
  add_choice(rows, "combo", "Combo input window", w.ComboInputWindow, translated({"Lenient", "Strict"}),
             [](int i) { s.working.ComboInputWindow = i; }, "ComboInputWindow");
  ranged(rows, "mouse", "Mouse sensitivity", &w.MouseSensitivity, 0.05f, "MouseSensitivity");
  ranged(rows, "mouse.y", "Vertical sensitivity", &w.MouseSensitivityY, 0.05f, "MouseSensitivityY");
  add_bool(rows, "mouse.invert", "Invert mouse Y", &w.MouseInvertY, "MouseInvertY");
  ranged(rows, "mouse.smooth", "Mouse smoothing", &w.MouseSmoothing, 0.05f, "MouseSmoothing");
  add_choice(rows, "mouse.capture", "Mouse capture", w.MouseCapture, translated({"Click", "Hunt"}),
             [](int i) { s.working.MouseCapture = i; }, "MouseCapture");
  add_bool(rows, "mouse.menus", "Mouse in menus", &w.MenuMouse, "MenuMouse");
  keybinds_row(rows);
  actions_row(rows);
  add_bool(rows, "menu.chord", "Plus + Minus opens this menu", &w.MenuChord, "MenuChord");
  // rows.back() is the row added just above, so a help text has to be set before another row is
  // appended.
  rows.back().help = tr("Pressing Plus and Minus together (Start + Back on a controller) opens this menu. Turn it off "
                        "to keep that combination for the game or a cheat, for example when you play with a keyboard "
                        "and mouse. F1 still opens the menu.");
  add_bool(rows, "title.back", "Back on the Main Menu asks to quit", &w.TitleBackExit, "TitleBackExit");
  rows.back().help = tr("Pressing Back on the title screen's Main Menu asks whether to quit the game. Turn it off if a "
                        "mod swaps the menus' Confirm and Back, so that confirming there no longer asks. Closing the "
                        "window still asks.");
}

// ---- Menu Options ----

// A folder setting's text row: the folder, or what an empty setting means.
static void folder_text(std::vector<Row> &rows, bool backup) {
  char *field = backup ? s.working.BackupLocation : s.working.SaveLocation;
  // The size is taken from the array member itself: sizeof on `field` would give the size of a
  // pointer, not the room for the path.
  size_t size = backup ? sizeof s.working.BackupLocation : sizeof s.working.SaveLocation;
  // strnlen stops at the array's end, so a path that fills the array without a terminator is not
  // read past it.
  std::string value(field, strnlen(field, size));
  // Only the shown value gets this wording. `field` stays empty, so the placeholder can't be
  // stored as a path.
  if (value.empty()) value = tr(backup ? "In the save folder" : "Default folder");
  if (backup) {
    text(rows, "backup.location", "Backup folder", field, size, value, "BackupLocation");
    rows.back().help = tr("Where the save backups go, for example on another drive or in a folder you sync. Empty: a "
                          "backups folder in the save folder, beside save_0. Type a path, or use Choose folder. Press "
                          "Save, then restart the game. Backups already made stay where they are.");
  } else {
    text(rows, "save.location", "Save folder", field, size, value, "SaveLocation");
    rows.back().help = tr("Where the save is kept (the folder that holds save_0), for example on another drive or in a "
                          "folder you sync. Type a path, or use Choose folder. Press Save, then restart the game. Your "
                          "current save is not moved: copy the save_0 folder there first.");
  }
  // Called after the help is set, since rows appended here would change what rows.back() refers
  // to.
  folder_rows(rows, backup);
}

// The Language choice stores its index, and settings_text() reads the same numbers: 0 English, 1
// Spanish, 2 Chinese, 3 Korean. A new language therefore goes at the end of the list and needs its
// own case there. Case 8 of reset_section() lists the fields edited here and has to grow with
// them.
void menu_rows(std::vector<Row> &rows) {
  Config &w = s.working;
  header(rows, "look.header", tr("Appearance"));
  // The language names stay as they are written: each is the name its own speakers read.
  add_choice(rows, "language", "Language", w.Language,
             {"English", "Espa\xc3\xb1ol", language_name("\xe4\xb8\xad\xe6\x96\x87", "Chinese", 0x4E2D),
              language_name("\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", "Korean", 0xD55C)},
             [](int i) { s.working.Language = i; }, "Language");
  add_choice(rows, "theme", "Menu theme", w.Theme, translated({"Gold", "Blue", "Hunter"}),
             [](int i) { s.working.Theme = i; }, "Theme");
  ranged(rows, "scale", "Interface scale (%)", &w.MenuScale, 10, "MenuScale");
  detach_row(rows);
  move_row(rows);
  header(rows, "menu.controls.header", tr("Menu controls"));
  add_choice(rows, "menu.confirm", "Confirm button (recomp)", w.MenuConfirm,
             translated({"Original", "Bottom button", "Right button"}), [](int i) { s.working.MenuConfirm = i; },
             "MenuConfirm");
  // These names are passed as they are rather than through translated(). The stored value is again
  // the position, from 0 to 2.
  add_choice(rows, "icons", "Button icons", w.ButtonIcons, {"Xbox", "Switch", "PlayStation"},
             [](int i) { s.working.ButtonIcons = i; }, "ButtonIcons");
  header(rows, "general.header", tr("General"));
  add_bool(rows, "confirm.exit", "Confirm exit", &w.ConfirmExit, "ConfirmExit");
  add_choice(rows, "updates", "Updates", w.Updates, translated({"Ask", "Auto", "Off"}),
             [](int i) { s.working.Updates = i; }, "Updates");
  changelog_row(rows);
  add_bool(rows, "bonus", "Bonus content", &w.BonusContent, "BonusContent");
  header(rows, "save.header", tr("Save data"));
  // The same helper builds both folder settings: false edits SaveLocation here, true edits
  // BackupLocation at the end of the group, after the other backup rows.
  folder_text(rows, false);
  add_bool(rows, "backups", "Save backups", &w.Backups, "Backups");
  rows.back().help = tr("Each time the game saves, the save's files are copied to a folder named after the date and "
                        "time. To restore one, close the game and copy its files into save_0. Off: no backups are "
                        "made; those already made stay where they are.");
  ranged(rows, "backups.kept", "Backups to keep", &w.BackupsKept, 1, "BackupsKept");
  rows.back().help = tr("How many save backups are kept: past this many, the oldest is deleted.");
  folder_text(rows, true);
}

}  // namespace sp
