// The main-thread task queue: other threads hand work that the window system allows only on the main
// thread to the main loop, which runs it on its next pass (within about 4 ms).
#pragma once

// Makes the calling thread the main thread (the one that drains the queue).
void mainq_set_main_thread();
bool mainq_on_main_thread();
// Queues fn(arg) for the main thread and returns at once.
void mainq_post(void (*fn)(void *), void *arg);
// Runs fn(arg) on the main thread and waits until it has run; on the main thread it runs at once.
void mainq_call(void (*fn)(void *), void *arg);
// Runs every queued task (the main loop, once per pass); returns how many ran.
int mainq_drain();
