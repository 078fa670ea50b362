#pragma once
// Owning holders for GObject references inside the Linux backend.
#include <glib-object.h>

#include <memory>

namespace veskar::platform::detail {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference (the caller keeps its own).
template <typename T>
GObjectPtr<T> ref_object(T* p) {
    return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

template <typename T>
std::shared_ptr<T> shared_ref(T* p) {
    return std::shared_ptr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr, GObjectUnref{});
}

}  // namespace veskar::platform::detail

namespace veskar::platform::detail {

// Callback data handed to GLib: owned by a unique_ptr until GLib takes it, freed by the
// matching notify below when GLib lets it go.
template <typename T, typename... Args>
T* box(Args&&... args) {
    return std::make_unique<T>(std::forward<Args>(args)...).release();
}

template <typename T>
void free_boxed(gpointer p) {
    std::unique_ptr<T> reclaimed(static_cast<T*>(p));
}

template <typename T>
void free_boxed_closure(gpointer p, GClosure*) {
    std::unique_ptr<T> reclaimed(static_cast<T*>(p));
}

}  // namespace veskar::platform::detail
