// The settings panel's Friends tab and the offline friends view: the own session and friend codes with
// their copy rows, the look-up of a hub by its session code, adding friends, the friend requests, the
// hunters of the current hub and the friends list. Everything but the three settings is read from the
// multiplayer layer each time the rows are built and acts at once, without the panel's save. Names and
// codes come from other players: they are only ever arguments of a format, and a second row with a key
// already listed is left out.
#include <SDL.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "shell/mainq.h"
#include "ui/settings_friends.h"
#include "ui/settings_keys.h"

namespace sp {

// Shared by the Friends tab and the offline view: while it is set, confirming a friend's row
// removes the friend instead of joining their hub.
bool removing;

// The text last copied and its tick; copy_row matches on the text to decide which row shows
// "Copied".
static std::string s_copied;
static uint64_t s_copied_at;

void friends_reset_for_test() {
  removing = false;
  s_copied.clear();
  s_copied_at = 0;
}

// Looks through the rows built so far, so of two records with the same key the first one stays.
bool key_taken(const std::vector<Row> &rows, const std::string &key) {
  for (const Row &r : rows)
    if (r.key == key) return true;
  return false;
}

// A fixed-size text of a record, up to its first NUL.
template <size_t N>
static std::string field(const char (&f)[N]) {
  // strnlen keeps the read inside the array when a text fills all N bytes and has no NUL.
  return std::string(f, strnlen(f, N));
}

// Used after an action that can make its own row vanish or go disabled at the next build, so the
// focus lands on a row that is still there.
static void focus_on(const std::string &key) {
  s.focus = key;
  s.focus_changed = true;
}

// SDL's X11 clipboard is owned on the main loop's connection: the text is handed over there.
static void write_clipboard(void *text) { SDL_SetClipboardText(((const std::string *)text)->c_str()); }

static void copy_row(std::vector<Row> &rows, const char *key, const char *label, const std::string &text,
                     const char *none, const char *help) {
  Row r;
  r.key = key;
  r.label = tr(label);
  r.help = tr(help);
  r.enabled = !text.empty();
  // An empty text shows the "none" wording in a disabled row. A text copied at tick 5000 reads
  // "Copied" up to tick 6999, then shows itself again.
  if (text.empty())
    r.value = tr(none);
  else if (text == s_copied && g_panel_ticks() - s_copied_at < 2000)
    r.value = tr("Copied");
  else
    r.value = text;
  // The text is captured by value because the row outlives the caller's string. The local copy
  // gives mainq_call a writable pointer, and it has to live until the main thread has read it.
  r.activate = [text] {
    std::string copy = text;
    mainq_call(write_clipboard, &copy);
    s_copied = text;
    s_copied_at = g_panel_ticks();
  };
  rows.push_back(std::move(r));
}

// The own hub's session code as shown ("XXXX-XXXX"), or empty.
static std::string session_code() {
  char code[32] = "";
  if (!g_net.session_code(code, sizeof code)) return std::string();
  return field(code);
}

// own_code is the own hub's code without its dash, or empty when there is none to compare.
// remove_key names the row of the calling view that gets the focus after a removal.
void friend_row(std::vector<Row> &rows, const LdnFriend &f, const std::string &remove_key, const std::string &own_code) {
  std::string code = field(f.code), session = field(f.session);
  Row r;
  r.key = "friend." + code;
  if (key_taken(rows, r.key)) return;
  r.label = field(f.name);
  r.help = code;
  // A friend in the player's own hub is not joinable, as there is nowhere to go; letter case is
  // ignored in the comparison.
  bool own_hub = !session.empty() && strcasecmp(session.c_str(), own_code.c_str()) == 0;
  bool joinable = !session.empty() && !own_hub;
  switch (f.state) {
    case 1: r.value = tr("Offline"); break;
    case 2: r.value = tr("Online"); break;
    case 3: r.value = tr(joinable ? "Hosting a hub (Confirm joins)" : "Hosting a hub"); break;
    case 4: r.value = tr(joinable ? "In a hub (Confirm joins)" : "In a hub"); break;
    default: r.value = "..."; break;
  }
  // Later lines win: the own hub replaces the state's text, and removal mode replaces both.
  if (own_hub) r.value = tr("In your hub");
  if (removing) r.value = tr("Confirm removes");
  r.enabled = joinable || removing;
  // Strings are captured by value since the record lies in a list that the next build refills. The
  // removing flag is read when the row is confirmed, not when it is built.
  r.activate = [code, session, remove_key] {
    if (removing) {
      g_net.friend_remove(code.c_str());
      focus_on(remove_key);
    } else if (!session.empty()) {
      g_net.join_code(session.c_str(), nullptr);
    }
  };
  rows.push_back(std::move(r));
}

void remove_friends_row(std::vector<Row> &rows, const std::string &key) {
  action(rows, key, tr(removing ? "Done removing" : "Remove friends"), [] { removing = !removing; }, true);
}

// The text entry's accept callback: true takes the text, false leaves the reason in message.
// save() calls it as well when an entry is still open.
static bool join_accept(const std::string &text, std::string &message) {
  if (g_net.join_code(text.c_str(), nullptr)) return true;
  message = tr("That is not a session code: 8 letters and digits.");
  return false;
}

static bool add_accept(const std::string &text, std::string &message) {
  // friend_add returns null on success and otherwise the reason, which is translated before it is
  // shown.
  const char *why = g_net.friend_add(text.c_str());
  if (!why) return true;
  message = tr(why);
  return false;
}

static void join_row(std::vector<Row> &rows) {
  char code[32] = "";
  // The look-up state is read anew at each build, so the row's value follows the search; only
  // states 2 and 3 show the code looked for.
  int state = g_net.invite_state(code, sizeof code);
  std::string looked = field(code);
  Row r;
  r.key = "code.join";
  r.label = tr("Join by code");
  switch (state) {
    case 1: r.value = tr("Searching..."); break;
    case 2: r.value = fmt("%s: in Join Hub", looked.c_str()); break;
    case 3: r.value = fmt("%s: no such hub", looked.c_str()); break;
    case 4: r.value = tr("No answer"); break;
    case 5: r.value = tr("The hub server is too old"); break;
    default: r.value = tr("Enter a code"); break;
  }
  r.help = tr("Enter a hub's session code: the hub server finds the hub, and it comes first in Join Hub for the next 10 "
              "minutes. Then search for hubs in the game and pick it.");
  r.activate = [] { keyboard(tr("Join by code"), "", 12, join_accept); };
  rows.push_back(std::move(r));
}

static void request_rows(std::vector<Row> &rows) {
  ldn_friend_request requests[8];
  int n = g_net.friend_requests(requests, 8);
  // The second bound keeps the loop inside the array should the returned count exceed 8.
  for (int i = 0; i < n && i < 8; i++) {
    std::string code = field(requests[i].code), name = field(requests[i].name);
    // Each request gives two rows, accept first and then reject, with separate keys.
    for (int accept = 1; accept >= 0; accept--) {
      std::string key = (accept ? "req.accept." : "req.reject.") + code;
      if (key_taken(rows, key)) continue;
      action(rows, key, fmt(accept ? "Accept %s" : "Reject %s", name.c_str()),
             [code, accept] {
               g_net.friend_request_answer(code.c_str(), accept);
               focus_on("friend.add");
             },
             true);
      rows.back().help = tr(accept ? "A friend request: they added you. Accept adds them to your friends list."
                                   : "Their request stays rejected until the game restarts, unless you add them "
                                     "yourself.");
    }
  }
}

static void hunter_rows(std::vector<Row> &rows) {
  ldn_hub_hunter hunters[8];
  int n = g_net.hub_hunters(hunters, 8);
  bool headed = false;
  for (int i = 0; i < n && i < 8; i++) {
    const ldn_hub_hunter &h = hunters[i];
    if (h.mark == 2) continue;
    std::string code = field(h.code), name = field(h.name);
    std::string key = "hunter." + code;
    if (key_taken(rows, key)) continue;
    // The heading is added with the first hunter that is really listed, so skipped or repeated
    // entries never leave it standing alone.
    if (!headed) header(rows, "hunters.header", tr("Hunters in your hub"));
    headed = true;
    Row r;
    r.key = key;
    r.label = name;
    r.value = tr(h.mark == 1 ? "Request sent" : "Add friend");
    r.enabled = h.mark == 0;
    r.help = tr("A hunter in your hub. Confirm adds them as a friend: they get a friend request, and once they accept "
                "you see each other.");
    // Code and name are joined by a space into one text, the same call that the typed "Friend code
    // and name" entry ends in.
    r.activate = [text = code + " " + name] {
      g_net.friend_add(text.c_str());
      focus_on("friend.add");
    };
    rows.push_back(std::move(r));
  }
}

static void list_rows(std::vector<Row> &rows) {
  // Static, so the 64 records stay off the stack; each build overwrites them, and rows must copy
  // what they keep.
  static LdnFriend list[64];
  int status = 0;
  int count = g_net.friends(list, 64, &status);
  if (count < 0) count = 0;
  if (count > 64) count = 64;
  // In removal mode the section stays even with an empty list, so that "Done removing" can still
  // be reached.
  if (count == 0 && !removing) return;
  header(rows, "friends.list.header", tr("Friends list"));
  // Statuses 0 and 3 add no row; 2 and 9 have their own wording and the rest read as unreachable.
  // Friends received are still listed below.
  if (status != 0 && status != 3) {
    Row r;
    r.key = "friend.server";
    r.label = tr("Hub server");
    r.value = tr(status == 2 ? "No hub server" : status == 9 ? "The hub server is too old" : "Hub server unreachable");
    r.warn = 1;
    r.enabled = 0;
    rows.push_back(std::move(r));
  }
  // Dashes are dropped because friend_row compares whole codes: "ABCD-EFGH" becomes "ABCDEFGH".
  std::string own;
  for (char c : session_code())
    if (c != '-') own += c;
  int offline = 0, shown = 0;
  for (int i = 0; i < count; i++) {
    if (list[i].state == 1) {
      offline++;
      continue;
    }
    // friend_row adds nothing for a key already listed, so the growth of rows tells whether this
    // friend counts as shown.
    size_t before = rows.size();
    friend_row(rows, list[i], "friend.remove", own);
    shown += rows.size() > before;
  }
  // With three friends, all offline, this gives "No friends online" followed by "Offline friends
  // (3)".
  if (count > 0 && shown == 0) {
    action(rows, "friend.none", tr("No friends online"), [] {}, false);
  }
  if (offline > 0) {
    action(rows, "friend.offline", std::string(tr("Offline friends")) + " (" + std::to_string(offline) + ")",
           [] { push(VIEW_OFFLINE, "offline.remove"); }, true);
    rows.back().help = tr("Your friends who aren't playing online right now, and the ones who haven't added you back "
                          "yet.");
  }
  // Comes after the friends it acts on. With only offline friends it is left out, as the offline
  // view has a remove row of its own.
  if (shown > 0 || removing) remove_friends_row(rows, "friend.remove");
}

void friends_rows(std::vector<Row> &rows) {
  Config &w = s.working;
  header(rows, "codes.header", tr("Session Codes"));
  copy_row(rows, "code.mine", "Session code", session_code(), "No hub",
           "The code of the hub you host or joined through the hub server. Others enter it in Join by code to find "
           "the hub, with or without your matchmaking key. Confirm copies it.");
  join_row(rows);
  header(rows, "friends.header", tr("Friends"));
  add_bool(rows, "friend.requests", "Friend requests", &w.FriendRequests, "FriendRequests");
  rows.back().help = tr("Players can send you friend requests, and the other hunters in your hub see your friend code "
                        "to add you. A request you reject stays rejected until the game restarts, unless you add that "
                        "player yourself. Off: no requests, and your code isn't shared in hubs; you can still add "
                        "friends by their code.");
  add_bool(rows, "friend.online", "Friend online notices", &w.FriendOnlineNotices, "FriendOnlineNotices");
  rows.back().help = tr("A notice when one of your friends comes online.");
  add_bool(rows, "friend.hubs", "Friend hub notices", &w.FriendHubNotices, "FriendHubNotices");
  rows.back().help = tr("A notice when one of your friends opens a hub. The Friends tab still shows who is hosting.");
  // Starts empty, so if no code is written the row shows "None" and cannot be confirmed.
  char mine[32] = "";
  g_net.my_friend_code(mine, sizeof mine);
  copy_row(rows, "friend.mine", "Your friend code", field(mine), "None",
           "Give this code to friends to add you. You see each other once both of you added the other. It is kept "
           "with your saves. Confirm copies it.");
  action(rows, "friend.add", tr("Add a friend"), [] { keyboard(tr("Friend code and name"), "", 60, add_accept); }, true);
  rows.back().help = tr(TEXT_FRIEND_CODE_HELP);
  request_rows(rows);
  hunter_rows(rows);
  list_rows(rows);
}

void offline_friends_rows(std::vector<Row> &rows) {
  static LdnFriend list[64];
  // Added first and without a condition, so the "offline.remove" focus given by push() finds its
  // row even when the list is empty.
  remove_friends_row(rows, "offline.remove");
  int count = g_net.friends(list, 64, nullptr);
  for (int i = 0; i < count && i < 64; i++)
    if (list[i].state == 1) friend_row(rows, list[i], "offline.remove", "");
  // pop returns to the view that opened this one, with its focus and scroll as they were.
  action(rows, "offline.back", tr("Back"), pop, true);
}

}  // namespace sp
