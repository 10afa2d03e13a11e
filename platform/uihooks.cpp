/*
 * Keeps one process-wide set of UI hooks and the marked thread's id behind a single mutex. Setters
 * replace the state under the lock; callers copy the hook out, drop the lock and only then call
 * it. A hook may therefore call back into these functions or run long without blocking other
 * threads, and one replaced meanwhile still finishes on its copy.
 */
#include "platform/uihooks.h"

#include <mutex>
#include <thread>

namespace arkivo {

namespace {

std::mutex g_lock;
std::thread::id g_ui_thread;
bool g_ui_marked = false;
std::function<void()> g_process_events;
std::function<void(const std::function<void()>&)> g_hand_over;

}  // namespace

void MarkUiThread() {
  std::lock_guard<std::mutex> lock(g_lock);
  g_ui_thread = std::this_thread::get_id();
  g_ui_marked = true;
}

bool IsUiThread() {
  std::lock_guard<std::mutex> lock(g_lock);
  // A default thread id equals no running thread, but the flag states plainly whether marking has
  // happened.
  return g_ui_marked && g_ui_thread == std::this_thread::get_id();
}

void SetProcessEventsHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_process_events = std::move(hook);
}

bool ProcessPendingEvents() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_ui_marked || g_ui_thread != std::this_thread::get_id() || !g_process_events)
      return false;
    hook = g_process_events;
  }
  hook();
  return true;
}

void SetHandOverHook(std::function<void(const std::function<void()>&)> hook) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_hand_over = std::move(hook);
}

void RunOnUiThread(const std::function<void()>& work) {
  std::function<void(const std::function<void()>&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    hook = g_hand_over;
  }
  // On the UI thread itself a blocking hand-over would wait for itself.
  if (hook && !IsUiThread()) {
    hook(work);
  } else {
    work();
  }
}

}  // namespace arkivo
