// The settings panel's row builders and the callbacks they attach: on/off, choice, number and text
// rows over fields of the working settings, flag rows over the working action profile, and the
// language names the font can draw.
#include <imgui.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "ui/settings_internal.h"

namespace sp {

// The settings table never changes, and finding a row by name walks all of it: each name's restart
// flag is looked up once.
static uint8_t restart_of(const char *ini) {
  static std::unordered_map<std::string, uint8_t> known;
  auto it = known.find(ini);
  if (it != known.end()) return it->second;
  uint8_t flag = config_restart_key(ini) ? 1 : 0;
  known.emplace(ini, flag);
  return flag;
}

static void set_ini(Row &r, const char *ini) {
  r.ini = ini ? ini : "";
  r.restart = ini ? restart_of(ini) : 0;
}

void header(std::vector<Row> &rows, const std::string &key, const std::string &label) {
  Row r;
  r.key = key;
  r.label = label;
  r.is_header = 1;
  r.enabled = 0;
  rows.push_back(std::move(r));
}

void action(std::vector<Row> &rows, const std::string &key, const std::string &label, std::function<void()> activate,
            bool enabled) {
  Row r;
  r.key = key;
  r.label = label;
  r.wide = 1;
  r.enabled = enabled;
  r.activate = std::move(activate);
  rows.push_back(std::move(r));
}

void add_bool(std::vector<Row> &rows, const char *key, const char *label, int32_t *field, const char *ini) {
  Row r;
  r.key = key;
  r.label = tr(label);
  r.value = tr(*field ? "On" : "Off");
  set_ini(r, ini);
  r.adjust = [field](int d) { *field = d > 0 ? 1 : 0; };
  r.activate = [field] { *field = *field == 0 ? 1 : 0; };
  rows.push_back(std::move(r));
}

void add_choice(std::vector<Row> &rows, const char *key, const char *label, int current,
                std::vector<std::string> options, std::function<void(int)> set, const char *ini) {
  Row r;
  r.key = key;
  r.label = tr(label);
  int n = (int)options.size();
  if (n > 0) r.value = options[current < 0 ? 0 : (current >= n ? n - 1 : current)];
  set_ini(r, ini);
  r.arrow = 1;
  // The step wraps from the value stored, not from the one shown (C's remainder: a sum below zero stays).
  r.adjust = [current, n, set](int d) { set(n ? (current + d + n) % n : current + d); };
  // The dropdown takes only its owner's key from the row copy: that is all the activation keeps.
  r.activate = [key = r.key, options = std::move(options), current, set = std::move(set)] {
    Row owner;
    owner.key = key;
    choices(owner, options, current, set);
  };
  rows.push_back(std::move(r));
}

static double clamp_step(double candidate, double min, double max) {
  double x = max < candidate ? max : candidate;
  return candidate < min ? min : x;
}

void add_number(std::vector<Row> &rows, const std::string &key, const std::string &label, std::function<double()> get,
                std::function<void(double)> set, double min, double max, double step, bool integer, const char *ini,
                std::function<bool(double, std::string &)> validate) {
  Row r;
  r.key = key;
  r.label = label;
  // As printf's "%.0f" or "%.2f" would write it, without the cost of a format on every row of every frame.
  char value[64];
  std::to_chars_result end = std::to_chars(value, value + sizeof value - 1, get(), std::chars_format::fixed, integer ? 0 : 2);
  r.value.assign(value, end.ec == std::errc() ? end.ptr : value);
  set_ini(r, ini);
  r.adjust = [get = std::move(get), set = std::move(set), min, max, step, validate = std::move(validate)](int d) {
    double n = clamp_step(std::fma((double)d, step, get()), min, max);
    if (!validate) {
      set(n);
      return;
    }
    // The first candidate and at most 256 further ones; a refusal message is not shown.
    std::string message;
    for (int further = 0;; further++) {
      message.clear();
      if (validate(n, message)) {
        set(n);
        return;
      }
      double next = clamp_step(std::fma((double)d, step, n), min, max);
      if (next == n || further == 256) return;
      n = next;
    }
  };
  rows.push_back(std::move(r));
}

void number(std::vector<Row> &rows, const char *key, const char *label, int32_t *field, int min, int max, int step,
            const char *ini) {
  add_number(
      rows, key, tr(label), [field] { return (double)*field; }, [field](double v) { *field = (int32_t)v; }, min, max,
      step, true, ini, nullptr);
}

void number(std::vector<Row> &rows, const std::string &key, const std::string &label, float *field, float min,
            float max, float step, const char *ini) {
  add_number(
      rows, key, label, [field] { return (double)*field; }, [field](double v) { *field = (float)v; }, min, max, step,
      false, ini, nullptr);
}

// The entry edits a scratch copy of the whole record; only a copy that still validates replaces it.
static bool accept_text(size_t offset, size_t size, const std::string &entered, std::string &message) {
  Config copy = s.working;
  char *field = (char *)&copy + offset;
  size_t n = entered.size() < size - 1 ? entered.size() : size - 1;
  memset(field, 0, size);
  memcpy(field, entered.data(), n);
  char why[512] = "";
  if (config_validate(&copy, why, sizeof why)) {
    s.working = copy;
    return true;
  }
  message = tr(why);
  return false;
}

void text(std::vector<Row> &rows, const char *key, const char *label, char *buffer, size_t size,
          const std::string &value, const char *ini) {
  Row r;
  r.key = key;
  r.label = tr(label);
  r.value = value;
  set_ini(r, ini);
  size_t offset = (size_t)(buffer - (char *)&s.working);
  r.activate = [label = std::string(label), offset, size] {
    const char *field = (const char *)&s.working + offset;
    keyboard(tr(label.c_str()), std::string(field, strnlen(field, size)), size - 1,
             [offset, size](const std::string &entered, std::string &message) {
               return accept_text(offset, size, entered, message);
             });
  };
  rows.push_back(std::move(r));
}

void flag_row(std::vector<Row> &rows, const char *key, const char *label, uint8_t *byte, const char *help) {
  Row r;
  r.key = key;
  r.label = tr(label);
  r.help = help ? tr(help) : "";
  r.value = tr(*byte ? "On" : "Off");
  r.adjust = [byte](int d) { *byte = d > 0 ? 1 : 0; };
  r.activate = [byte] { *byte = *byte ? 0 : 1; };
  rows.push_back(std::move(r));
}

std::string language_name(const char *native, const char *fallback, unsigned glyph) {
  if (!ImGui::GetCurrentContext()) return fallback;
  ImGuiIO &io = ImGui::GetIO();
  ImFont *font = io.FontDefault;
  if (!font && io.Fonts && io.Fonts->Fonts.Size > 0) font = io.Fonts->Fonts[0];
  if (!font || glyph > 0xFFFF) return fallback;
  return font->FindGlyphNoFallback((ImWchar)glyph) ? native : fallback;
}

}  // namespace sp
