// The settings panel's navigation between rows (linear with half-width pairs, spatial over the text
// entry's key grid, Home and End, value steps on left and right) and the dropdown's rows and place.
#include <cmath>
#include <string>

#include "ui/settings_internal.h"

namespace sp {

int focused_row(const std::vector<Row> &rows, const std::string &focus, bool *moved) {
  *moved = false;
  int n = (int)rows.size(), seen = -1;
  for (int i = 0; i < n; i++)
    if (rows[(size_t)i].key == focus) {
      if (rows[(size_t)i].enabled) return i;
      if (seen < 0) seen = i;
    }
  *moved = true;
  if (seen >= 0) {
    // The row is there but cannot be used: the next usable one after it, else the last before it.
    for (int i = seen + 1; i < n; i++)
      if (rows[(size_t)i].enabled) return i;
    for (int i = seen - 1; i >= 0; i--)
      if (rows[(size_t)i].enabled) return i;
    return -1;
  }
  for (int i = 0; i < n; i++)
    if (rows[(size_t)i].enabled) return i;
  return -1;
}

static int row_of_key(const std::vector<Row> &rows, const std::string &key) {
  for (size_t i = 0; i < rows.size(); i++)
    if (rows[i].key == key && rows[i].enabled) return (int)i;
  return -1;
}

// Among the enabled targets of the last frame, the nearest in the direction; -1 when there is none.
static int spatial(const std::vector<Row> &rows, const std::vector<Target> &targets, const std::string &focus, int dx,
                   int dy) {
  const Target *from = nullptr;
  for (const Target &t : targets)
    if (t.key == focus) {
      from = &t;
      break;
    }
  if (!from) return -2;  // not a target: the linear move decides
  const Target *best = nullptr;
  float best_score = 0;
  for (const Target &t : targets) {
    if (!t.enabled || &t == from) continue;
    float x = t.centre[0] - from->centre[0], y = t.centre[1] - from->centre[1];
    float score;
    if (dx) {
      if (!(x * (float)dx > 1 && std::fabs(y) <= 1)) continue;
      score = std::fabs(x);
    } else {
      if (!(y * (float)dy > 1)) continue;
      score = 1000 * std::fabs(y) + std::fabs(x);
    }
    if (!best || score < best_score) best = &t, best_score = score;
  }
  return best ? row_of_key(rows, best->key) : -1;
}

NavResult navigate(const std::vector<Row> &rows, const std::string &focus, const std::vector<Target> &targets,
                   const PanelInput &in, bool in_dropdown, bool spatial_keys) {
  NavResult r;
  if (rows.empty()) return r;
  bool moved;
  int i = focused_row(rows, focus, &moved);
  if (i < 0) return r;
  if (moved) r.focus = i;
  int n = (int)rows.size();

  int h = in_dropdown ? 0 : in.horizontal;
  int v = in.vertical;
  if (h && rows[(size_t)i].adjust) {
    r.adjust = i;
    r.dir = h;
    return r;
  }
  if (in.home || in.end) {
    for (int k = 0; k < n; k++) {
      int j = in.home ? k : n - 1 - k;
      if (rows[(size_t)j].enabled) {
        if (j != i) r.focus = j;
        break;
      }
    }
    return r;
  }
  if (!h && !v) return r;
  bool by_keys = h || !in.by_tab;
  if (spatial_keys && by_keys) {
    int j = spatial(rows, targets, rows[(size_t)i].key, h, h ? 0 : v);
    if (j != -2) {
      if (j >= 0 && j != i) r.focus = j;
      return r;
    }
  }
  int step = h ? h : v;
  bool vertical = !h;
  if (vertical && by_keys) {
    if ((step > 0 && rows[(size_t)i].column == 1) || (step < 0 && rows[(size_t)i].column == 2)) step += step;
  }
  int j = i + step;
  if (j < 0) j = 0;
  if (j > n - 1) j = n - 1;
  int dir = step > 0 ? 1 : -1;
  while (j >= 0 && j < n && !rows[(size_t)j].enabled) j += dir;
  if (j < 0 || j >= n) return r;  // the end reached over disabled rows: nothing changes
  // Arrows land on a pair's left half. Tab walks both halves in order: taking the left partner would
  // bring Tab back to where it started and never past the pair.
  if (vertical && by_keys && rows[(size_t)j].column == 2 && j > 0 && rows[(size_t)j - 1].enabled) j--;
  if (j != i) r.focus = j;
  return r;
}

bool apply_navigation(const std::vector<Row> &rows, const NavResult &r) {
  if (r.adjust >= 0 && r.adjust < (int)rows.size()) {
    rows[(size_t)r.adjust].adjust(r.dir);
    return true;
  }
  if (r.focus >= 0 && r.focus < (int)rows.size()) {
    s.focus = rows[(size_t)r.focus].key;
    s.focus_changed = true;
    return true;
  }
  return false;
}

// ---- Dropdown ----

DropdownPlace dropdown_place(const float anchor[4], float widest_text, float font, float padding, float spacing,
                             int items, float viewport_top, float viewport_bottom) {
  DropdownPlace p{};
  float anchor_w = anchor[2] - anchor[0];
  float w = widest_text + 2 * font + 2 * padding;
  if (w < 0.4f * anchor_w) w = 0.4f * anchor_w;
  if (w > anchor_w) w = anchor_w;
  p.w = w;
  p.x = anchor[2] - w;
  float content = (float)items * (2.1f * font + spacing) - spacing + 2 * padding;
  float below = viewport_bottom - anchor[3], above = anchor[1] - viewport_top;
  if (content > below && above > below) {
    p.upward = true;
    p.h = content < above ? content : above;
    p.y = anchor[1] - p.h;
  } else {
    p.h = content < below ? content : below;
    p.y = anchor[3];
  }
  return p;
}

std::vector<Row> dropdown_rows() {
  std::vector<Row> rows;
  for (size_t i = 0; i < s.choice_texts.size(); i++) {
    Row r;
    r.key = "choice." + std::to_string(i);
    r.label = s.choice_texts[i];
    r.marked = (int)i == s.choice;  // only an index inside the list is marked
    r.activate = [i] {
      // A copy first: the pick may open another list.
      std::function<void(int)> pick = s.on_choice;
      if (s.dropdown_open) {
        s.dropdown_open = false;
        s.focus = s.dropdown_owner;
        s.focus_changed = true;
      }
      if (pick) pick((int)i);
    };
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace sp
