#pragma once

// Work for the GTK main thread and the events it hands to the pages. Tasks
// run one at a time from one queue, in the order posted; each event goes to a
// view as a call of the page's receiver, and the final exit waits (within a
// limit) until the pages have taken what was sent.
//
// Callbacks of the main loop hold only a weak reference to the owner given
// with each call (the application core that holds this object), and run
// nothing once it is gone; while a callback runs, the owner is kept alive.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace korvelin::shell {

class EventDelivery {
 public:
  // Runs `task` on the main thread after what was posted before. Any thread.
  void post(std::weak_ptr<void> owner, std::function<void()> task);
  // Runs the queued tasks now, including those they post. Main thread.
  void drain();
  // Drops what is queued and not yet run.
  void clear();

  // Hands the event with its JSON payload to the page of `view`. Main thread.
  void deliver(std::weak_ptr<void> owner, WebKitWebView* view, const std::string& event,
               const std::string& payload);

  // Runs what is queued, then calls `done` once every delivery has been
  // taken by its page, or when the time limit passes, whichever comes first
  // (`done` may be called twice, and ignores the second). Main thread.
  void flush(std::weak_ptr<void> owner, std::function<void()> done);

 private:
  struct Callback;
  void delivered();

  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool drain_scheduled_ = false;            // guarded by mutex_

  unsigned in_flight_ = 0;  // deliveries not yet taken; main thread
  std::function<void()> flushed_;  // set by flush; main thread
};

}  // namespace korvelin::shell
