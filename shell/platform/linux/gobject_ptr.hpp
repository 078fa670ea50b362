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
