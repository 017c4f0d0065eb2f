// What the overlay asks of the chat box: whether it is being typed in, with its text.
#pragma once

bool chat_composing(char *text, int size);
