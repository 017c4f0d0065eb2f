// What the settings panel and the rich presence ask of the hub server client: the hub server's status
// for the texts being edited, a one-off check, the session code of the own hub, the code look-up and
// the desktop chat client's join secret.
#pragma once
#include <cstddef>

// Status for the Server and Key texts: 0 not checked (or another server), 1 checking, 2 off, 3 online,
// 4 not found, 5 unreachable, 6 connection lost, 7 no answer, 8 busy, 9 other version, 10 refused. ms and
// hubs (either may be null) get the round trip and the hub count for that key, -1 when not known.
int ldn_hub_status(const char *server, const char *key, int *ms, int *hubs);
// Starts a check of the hub server those texts name (empty server: the default hub server).
void ldn_hub_check(const char *server, const char *key);
// The own hub's session code shown as "XXXX-XXXX", while hosting a listed hub or joined through the hub
// server; false when there is none.
bool ldn_session_code(char *out, size_t size);
// Starts looking a session code up (server null or empty: the Server setting); false for a text that is
// not a code, or with no hub server.
bool ldn_join_code(const char *code, const char *server);
// The look-up's state (0 none, 1 searching, 2 found, 3 no such hub, 4 no answer, 5 old server), with the
// code looked up shown as "XXXX-XXXX" when out is given.
int ldn_invite_state(char *out, size_t size);
// "XXXX-XXXX@server" for the own hub; false without a session code or with the hub server off.
bool ldn_join_secret(char *out, size_t size);
