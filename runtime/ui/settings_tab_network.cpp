// The settings panel's Network tab: the local play, hub server and crossplay settings, the secrets
// shown masked (in their rows and while they are typed), and the hub server check row, which talks to
// the hub server client at once with the texts being edited.
#include <cstring>
#include <string>

#include "game/game_constants.h"
#include "net/hub.h"
#include "ui/settings_friends.h"

namespace sp {

const NetCalls k_real_net = {
    ldn_hub_status,  ldn_hub_check, ldn_session_code,      ldn_join_code,     ldn_invite_state,
    ldn_my_friend_code, ldn_friends, ldn_friend_add,       ldn_friend_remove, ldn_friend_requests,
    ldn_friend_request_answer, ldn_hub_hunters,
};
// A writable copy: entries can be swapped here and put back from k_real_net, which stays const.
NetCalls g_net = k_real_net;

// A text field's value: the text, or the empty text's stand-in.
template <size_t N>
static std::string shown(const char (&field)[N], const std::string &empty) {
  size_t n = strnlen(field, N);
  return n ? std::string(field, n) : empty;
}

// One '*' per byte of a secret, or the empty text's stand-in.
template <size_t N>
static std::string masked(const char (&field)[N], const char *empty) {
  size_t n = strnlen(field, N);
  return n ? std::string(n, '*') : tr(empty);
}

// A secret's text row: its entry shows what is typed as asterisks, the text stored as typed.
template <size_t N>
static void secret(std::vector<Row> &rows, const char *key, const char *label, char (&field)[N], const char *empty,
                   const char *ini) {
  text(rows, key, label, field, N, masked(field, empty), ini);
  // The row just added by text() already has an action that opens the entry. It is moved out and
  // wrapped, so this must directly follow that call, while rows.back() is still that row.
  std::function<void()> open = std::move(rows.back().activate);
  rows.back().activate = [open] {
    open();
    // Set once the entry has been opened, so the flag applies to the entry now showing. It changes
    // the display only.
    s.masked = true;
  };
}

static void port_row(std::vector<Row> &rows, const char *key, const char *label, int32_t *field, const char *ini) {
  // The lower limit given to the row is a fixed 1, which keeps port 0 out; the upper one is the
  // config's, starting from 65535. A float holds whole numbers of this size exactly, so the cast
  // back to int loses nothing.
  float min = 1, max = 65535;
  config_range(ini, &min, &max);
  number(rows, key, label, field, 1, (int)max, 1, ini);
}

void hub_check(std::vector<Row> &rows) {
  const Config &w = s.working;
  std::string server = shown(w.Server, ""), key = shown(w.Key, "");
  // Negative means not known: each value left at -1 drops its part of the text below.
  int ms = -1, hubs = -1;
  // Asked with the texts in the working copy, the same pair the click sends, not with the saved
  // ones.
  int status = g_net.hub_status(server.c_str(), key.c_str(), &ms, &hubs);
  // Indexed by status. Slot 3 is blank because the online status builds its own text; a status
  // outside 0 to 10 falls back to slot 0, so 12 reads "Not checked".
  static const char *const texts[11] = {"Not checked",     "Checking...", "Off",  "",
                                        "Not found",       "Unreachable", "Connection lost",
                                        "No answer",       "Busy",        "Other version", "Refused"};
  Row r;
  r.key = "server.check";
  r.label = tr("Check hub server");
  // With 24 ms and 3 hubs the row reads "Online, 24 ms, 3 hub(s)"; with hubs at -1 it stops after
  // the time, and with ms at -1 it is just "Online", whatever hubs holds.
  if (status == 3)
    r.value = ms < 0 ? tr("Online") : hubs < 0 ? fmt("Online, %d ms", ms) : fmt("Online, %d ms, %d hub(s)", ms, hubs);
  else
    r.value = tr(texts[status >= 1 && status <= 10 ? status : 0]);
  r.help = tr("Asks the hub server above whether it answers, with the matchmaking key above: how long it takes, and "
              "how many hubs it lists.");
  // The texts at the time of the click, before any save.
  r.activate = [] {
    // Read again instead of captured, because the row may have been built before the latest edit.
    std::string server = shown(s.working.Server, ""), key = shown(s.working.Key, "");
    // Both strings are locals of this lambda, so the pointers passed here are valid only until it
    // returns.
    g_net.hub_check(server.c_str(), key.c_str());
  };
  rows.push_back(std::move(r));
}

void network_rows(std::vector<Row> &rows) {
  Config &w = s.working;
  // Sets the help of the last row added, so each call has to come right after its row and before
  // the next one.
  auto help = [&](const char *text) { rows.back().help = tr(text); };
  ranged(rows, "port", "Host port (TCP / UDP)", &w.Port, 1, "Port");
  text(rows, "hosts", "Search hosts", w.Join, sizeof w.Join, shown(w.Join, tr("LAN")), "Join");
  text(rows, "server", "Hub server", w.Server, sizeof w.Server,
       shown(w.Server, std::string(tr("Default")) + " (" VORN_HUB_HOST ")"), "Server");
  secret(rows, "key", "Matchmaking key", w.Key, "Public", "Key");
  // Placed below the server and key rows because its help refers to them as "above".
  hub_check(rows);
  add_bool(rows, "direct", "Direct connections", &w.Direct, "Direct");
  help("In an internet hub, your game and the host's send their packets straight to each other when both routers let "
       "them, for a lower ping; else through the hub server. The other player's game then sees your IP address. Off: "
       "always through the hub server.");
  header(rows, "crossplay.header", tr("Emulator Crossplay"));
  add_bool(rows, "ryu.serve", "Host for Ryujinx players", &w.RyuServe, "RyuServe");
  help("While local play is open, this game runs a Ryujinx LDN server itself. Ryujinx and Ryubing players set their "
       "LDN server to this PC's address and the port below, then search for hubs in Local Play. Hubs you create are "
       "made on it. For the internet, forward the port (TCP) or use a VPN such as Radmin.");
  // Follows the working copy, so the port row comes and goes with the switch before anything is
  // saved. Hiding it leaves the stored port as it is.
  if (w.RyuServe) {
    port_row(rows, "ryu.serve.port", "Ryujinx server port (TCP)", &w.RyuServePort, "RyuServePort");
    help("The port Ryujinx players connect to. Default: 30456, the one Ryujinx's own LDN server uses.");
  }
  add_bool(rows, "room.serve", "Host for suyu / Eden / Citron players", &w.RoomServe, "RoomServe");
  help("While local play is open, this game runs a multiplayer room itself. suyu, yuzu, Eden and Citron players join "
       "a room at this PC's address and the port below, with the room password if there is one. Hubs you create are "
       "shared with the room, and with Ryujinx players too when both are on. For the internet, forward the port (UDP) "
       "or use a VPN.");
  // The room's port row follows its own switch in the same way, independent of the Ryujinx one.
  if (w.RoomServe) {
    port_row(rows, "room.serve.port", "Room port (UDP)", &w.RoomServePort, "RoomServePort");
    help("The port room players connect to. Default: 24872, the multiplayer rooms' usual port.");
  }
  // Offered even with room hosting off, since the same password is used for joining the room
  // server further down.
  secret(rows, "room.pass", "Room password", w.RoomPassword, "None", "RoomPassword");
  help("The password of the room this game hosts, or of the room server below that it joins. Empty: no password.");
  secret(rows, "ryu.pass", "Ryujinx passphrase", w.RyuPassphrase, "Public", "RyuPassphrase");
  help("For a private group with Ryujinx players: Ryujinx- followed by exactly 8 hex digits (for example "
       "Ryujinx-6f9e0d7c), the same one the Ryujinx players enter. Anything else, a typo too, counts as none: your "
       "lobbies are public.");
  text(rows, "ryu.servers", "Ryujinx servers to search", w.RyuServers, sizeof w.RyuServers,
       shown(w.RyuServers, tr("None")), "RyuServers");
  help("Ryujinx LDN servers whose hubs show up in Search Hubs, as host or host:port (default port 30456), separated "
       "by commas. To join a player on this port who hosts with Ryujinx players, enter their address. Please don't use "
       "Ryujinx's own public server.");
  text(rows, "ryu.host", "Ryujinx server for your hubs", w.RyuHost, sizeof w.RyuHost,
       shown(w.RyuHost, tr(w.RyuServe ? "This PC" : "None")), "RyuHost");
  help("A Ryujinx LDN server that hubs you create are made on, so Ryujinx players on it can join them. Not needed when "
       "this game hosts for Ryujinx players itself.");
  text(rows, "room.server", "Room server", w.RoomServer, sizeof w.RoomServer, shown(w.RoomServer, tr("None")),
       "RoomServer");
  help("A suyu-style multiplayer room (host or host:port, default port 24872) this game joins while local play is "
       "open: the emulator players' hubs show up in Search Hubs.");
  add_bool(rows, "room.host", "Host hubs in the room", &w.RoomHost, "RoomHost");
  help("Hubs you create live in the room server above, so its players can search and join them. Not needed when this "
       "game hosts the room itself.");
  text(rows, "room.name", "Name in the room", w.RoomName, sizeof w.RoomName, shown(w.RoomName, "VORN Player"),
       "RoomName");
  help("Your name in the room server above.");
  header(rows, "discord.header", "Discord");  // a name, the same in every language
  add_bool(rows, "discord", "Discord Rich Presence", &w.RichPresence, "RichPresence");
  // Listed whether or not Rich Presence is on, so its value can be set beforehand.
  add_bool(rows, "discord.hunter", "Show hunter name and HR", &w.ShowHunter, "ShowHunter");
}

}  // namespace sp
