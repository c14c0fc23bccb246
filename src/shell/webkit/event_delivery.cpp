#include "shell/webkit/event_delivery.h"

#include <webkit2/webkit2.h>

#include "shell/webkit/glib_ownership.h"

namespace korvelin::shell {

namespace {

// Native to page: the front end's receiver, called with the event name and
// its JSON payload as two string arguments, never spliced into the source.
constexpr char kDeliverEvent[] =
    "const receive = globalThis.__korvelinReceive;"
    "if (typeof receive === 'function') receive(event, payload);";

// How long the final exit waits for the last events to reach the pages.
constexpr guint kExitFlushLimitMs = 2000;

// Ends a call of the page's receiver; its value and error are of no use.
void end_receiver_call(GObject* view, GAsyncResult* result) {
  g_autoptr(GError) error = nullptr;
  [[maybe_unused]] g_autoptr(JSCValue) value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
}

}  // namespace

// What a main-loop callback holds: the owner, weakly, and the delivery it
// owns. Lent to the main loop (glib_ownership.h).
struct EventDelivery::Callback {
  std::weak_ptr<void> owner;
  EventDelivery* delivery;

  static Callback* make(std::weak_ptr<void> owner, EventDelivery* delivery) {
    return lend(std::make_unique<Callback>(std::move(owner), delivery));
  }
  // Calls `run` with the delivery while the owner lives.
  template <typename Run>
  static void with(gpointer data, Run run) {
    auto* callback = static_cast<Callback*>(data);
    if (auto live = callback->owner.lock()) run(*callback->delivery);
  }
};

void EventDelivery::post(std::weak_ptr<void> owner, std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    schedule = !drain_scheduled_;
    drain_scheduled_ = true;
  }
  if (!schedule) return;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        Callback::with(data, [](EventDelivery& delivery) { delivery.drain(); });
        return G_SOURCE_REMOVE;
      },
      Callback::make(std::move(owner), this), &drop_lent<Callback>);
}

// One task at a time from the shared queue, so that a task which drains
// again (the final exit) keeps the order of everything posted.
void EventDelivery::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        drain_scheduled_ = false;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

void EventDelivery::clear() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

void EventDelivery::deliver(std::weak_ptr<void> owner, WebKitWebView* view, const std::string& event,
                            const std::string& payload) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  // The call does not take the floating reference: this function owns it.
  g_autoptr(GVariant) arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  ++in_flight_;
  webkit_web_view_call_async_javascript_function(
      view, kDeliverEvent, -1, arguments, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Callback> callback = take_back<Callback>(data);
        end_receiver_call(source, result);
        Callback::with(callback.get(), [](EventDelivery& delivery) { delivery.delivered(); });
      },
      Callback::make(std::move(owner), this));
}

void EventDelivery::delivered() {
  if (in_flight_ > 0) --in_flight_;
  if (in_flight_ == 0 && flushed_) flushed_();
}

void EventDelivery::flush(std::weak_ptr<void> owner, std::function<void()> done) {
  drain();
  flushed_ = std::move(done);
  if (in_flight_ == 0) {
    flushed_();
    return;
  }
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kExitFlushLimitMs,
      [](gpointer data) -> gboolean {
        Callback::with(data, [](EventDelivery& delivery) { delivery.flushed_(); });
        return G_SOURCE_REMOVE;
      },
      Callback::make(std::move(owner), this), &drop_lent<Callback>);
}

}  // namespace korvelin::shell
