#pragma once

#include <glib-object.h>

#include <memory>

namespace vessa::gtk {

// Drops one reference of a GObject.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

// Owns one reference of a GObject.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Frees memory that GLib handed over.
struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};

// Frees a GError.
struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace vessa::gtk
