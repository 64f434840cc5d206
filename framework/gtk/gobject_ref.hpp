#pragma once
// One strong reference to a GObject, released when the holder goes. Copies take a reference
// of their own, so a callback chain can carry the object by value.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <utility>

namespace plenfold::fw::gtk {

template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a *_new() result).
  static GRef adopt(T* object) {
    GRef r;
    r.object_ = object;
    return r;
  }
  // Takes a reference of its own.
  static GRef hold(T* object) { return adopt(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

  GRef(const GRef& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A GIO-style asynchronous call's completion as a C++ callable: pass async_done as the
// callback and async_data(f) as its data; the callable runs once and is freed with it.
using AsyncDone = std::function<void(GObject* source, GAsyncResult* result)>;
inline gpointer async_data(AsyncDone done) { return new AsyncDone(std::move(done)); }
inline void async_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AsyncDone> done(static_cast<AsyncDone*>(data));
  if (*done) (*done)(source, result);
}

}  // namespace plenfold::fw::gtk
