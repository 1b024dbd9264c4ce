// The janitor: the one background thread that runs periodic work. Code that needs something done
// every so many milliseconds adds a task (callback, user pointer, period) instead of starting a
// timer or a thread of its own. The thread starts on first use and is stopped by the
// shutdown-callback registry ("Janitor thread"); a janitor call after that starts a new one.
//
// Callbacks run on the janitor thread, one at a time in the order the tasks were added, with no
// janitor lock held, so a callback may add and remove tasks itself.
#pragma once

/// A task's work; its result is ignored.
using JanitorCallback = int (*)(void* user);

/// Starts the janitor when none runs and registers its shutdown callback. Returns 1. Every call
/// below starts it first.
int JanitorStart();
/// Queues a task that runs every period_ms milliseconds (periods below 5 become 5), the first time
/// one period after the janitor takes it in. Returns 1.
int JanitorAddTask(JanitorCallback callback, void* user, int period_ms);
/// As JanitorAddTask, and the task also runs as soon as the descriptor fd becomes readable (a
/// listening socket with a connection waiting), without waiting for its period. The task must
/// take what made fd readable, or it runs again at once. The caller keeps fd open until the task
/// is removed. Returns 1.
int JanitorAddTaskWatching(JanitorCallback callback, void* user, int period_ms, int fd);
/// From the callback's own task (on the janitor thread): its descriptor is not watched for the next
/// ms milliseconds (0 watches it again at once); the task still runs on its period. For a task
/// whose descriptor stays readable while it cannot take what waits there, and would otherwise run
/// again at once, over and over. 1; 0 (nothing changed) from any other thread.
int JanitorRestWatching(JanitorCallback callback, void* user, int ms);
/// Queues the removal of every task of the callback with this user (a null user: every task of
/// the callback). Returns 1 at once; the janitor removes them at its next cycle.
int JanitorQueueRemoval(JanitorCallback callback, void* user);
/// 1 when no task the janitor runs has the callback and the user (any user for null), else 0.
/// Tasks still queued for addition do not count.
int JanitorIsTaskGone(JanitorCallback callback, void* user);
/// JanitorQueueRemoval, then waits until the tasks are gone, so that the callback never runs
/// again once this returns. From a task callback (on the janitor thread) it does not wait: the
/// removal takes effect at the next cycle. Returns 1.
int JanitorRemoveTask(JanitorCallback callback, void* user);
/// The shutdown callback: waits up to 5 s for the tasks to be removed, then stops the thread and
/// waits until it has ended. Returns 1.
int CvShutdownJanitorThread();
