#pragma once

// Ownership of GLib objects by C++ owners, for what outlives one scope (a
// member, a reference kept across callbacks); inside one scope `g_autoptr`
// and `g_autofree` do the same. Each owner drops its reference exactly once,
// when it goes, on every path, and is moved, never copied.

#include <glib-object.h>

#include <memory>

namespace korvelin::shell {

// Calls a GLib release function (g_object_unref, webkit_..._unref) on an
// object the owner holds.
template <auto Release>
struct GLibRelease {
  template <typename T>
  void operator()(T* object) const {
    Release(object);
  }
};

// One reference to a GObject. It takes a reference the caller already owns
// (a new object, or a floating one sunk with g_object_ref_sink).
template <typename T>
using GObjectRef = std::unique_ptr<T, GLibRelease<&g_object_unref>>;

// A reference of its own to `object`, which the caller keeps.
template <typename T>
GObjectRef<T> add_ref(T* object) {
  return GObjectRef<T>(static_cast<T*>(g_object_ref(object)));
}

// A heap object lent to a GLib callback as its user data: `lend` gives it up,
// and whatever ends the callback takes it back with `take_back` (or, as a
// GDestroyNotify, `drop_lent`), so that it is freed once.
template <typename T>
T* lend(std::unique_ptr<T> data) {
  return data.release();
}

template <typename T>
std::unique_ptr<T> take_back(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

template <typename T>
void drop_lent(gpointer data) {
  take_back<T>(data);
}

}  // namespace korvelin::shell
