// Stand-in for the chat box's entry the software keyboard calls, until the chat box lands: there is no
// chat box, so no entry of its own is ever open.
void chat_close() {}  // stand-in until the chat box lands
