// What the shell asks of the file-system service: whether a guest save file is being written (a pause
// is refused then).
#pragma once

bool fs_writing();
