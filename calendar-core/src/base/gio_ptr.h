// gio_ptr.h: owning handles for the GLib and GIO values the D-Bus code
// holds, so that every reference is released on every path.
#pragma once

#include <memory>
#include <string>

#include <gio/gio.h>

namespace gio {

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct SourceUnref {
  void operator()(GSource* s) const {
    g_source_destroy(s);
    g_source_unref(s);
  }
};

template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;
using SourcePtr = std::unique_ptr<GSource, SourceUnref>;

// Collects a GError out-parameter: `g_call(..., out.ptr())`.
class ErrorOut {
 public:
  GError** ptr() { return &raw_; }
  ~ErrorOut() {
    if (raw_) g_error_free(raw_);
  }
  explicit operator bool() const { return raw_ != nullptr; }
  const GError* get() const { return raw_; }
  std::string message() const { return raw_ ? raw_->message : ""; }

 private:
  GError* raw_ = nullptr;
};

}  // namespace gio
