// Rooms of the yuzu family over ENet: the room server of our own (the room client and the hubs in a room
// come later).
#pragma once
#include <cstddef>

// Starts the room server on port with the room's name (null: "VORN"), password (a join must carry exactly
// it) and the nickname kept for the host member; true at once when it runs. On failure the reason goes
// to error (cut to size).
bool roomsrv_start(int port, const char *name, const char *password, const char *host_name, char *error,
                   size_t size);
void roomsrv_stop();
bool roomsrv_running();
