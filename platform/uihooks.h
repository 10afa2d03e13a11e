// Process-wide hooks through which the kit meets the user interface without knowing it:
// - the UI thread is marked by the application;
// - waits on the UI thread let it process pending events through a hook;
// - work for the UI thread is handed over synchronously through another hook.
// Without hooks (tests, tools) waits simply block and hand-overs are direct calls.
#pragma once

#include <functional>

namespace arkivo {

// Marks the calling thread as the user-interface thread.
void MarkUiThread();
bool IsUiThread();

// Set by the application, e.g. to QCoreApplication::processEvents; empty to remove.
void SetProcessEventsHook(std::function<void()> hook);
// Runs the hook when called on the UI thread and a hook is set; true when it ran.
bool ProcessPendingEvents();

// Runs work on the UI thread and returns when it has run. Set by the application (a blocking
// queued call); without a hook, or when called on the UI thread, the work runs directly.
void SetHandOverHook(std::function<void(const std::function<void()>&)> hook);
void RunOnUiThread(const std::function<void()>& work);

}  // namespace arkivo
