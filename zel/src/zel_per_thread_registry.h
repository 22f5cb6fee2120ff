#pragma once
// The calling thread's registry of shared named objects (the thread's ticker, its random generator, ...).
// The registry maps names to untyped pointers; it owns its entries, never the objects: each shared object
// keeps its own count and removes its name when its last holder lets it go. A registry exists while at
// least one holder on its thread refers to it. Everything here belongs to one thread; no locking.

#include <cstdint>

#include "zel_array.h"

namespace zel {

class per_thread_registry {
public:
    // One reference to the registry of the thread that acquired it; released on the same thread.
    class holder {
    public:
        holder() noexcept = default;
        holder(const holder&) = delete;
        holder& operator=(const holder&) = delete;
        ~holder() { release(*this); }

        per_thread_registry* get() const noexcept { return registry_; }

    private:
        friend class per_thread_registry;
        per_thread_registry* registry_ = nullptr;
    };

    // Refers `out` to the calling thread's registry, creating an empty one when the thread has none.
    // `out` must not hold a reference yet.
    static void acquire(holder& out);
    // Ends the holder's reference; the last one destroys the registry and clears the thread's slot.
    static void release(holder& h) noexcept;

    // The object stored under the name, or null.
    static void* find(const holder& h, array_const_ref<char> name) noexcept;
    // Stores the object under the name (replacing the pointer of an existing name); a null object removes
    // the name.
    static void set(const holder& h, array_const_ref<char> name, void* object);

    std::int32_t references() const noexcept { return references_; }

private:
    struct entry {
        string name;
        void* object = nullptr;
    };

    per_thread_registry() = default;
    ~per_thread_registry() = default;

    // Index of the first entry whose name is not less than `name`, or the size.
    std::int32_t lower_bound(array_const_ref<char> name) const noexcept;

    std::int32_t references_ = 0;
    array<entry> entries_;
};

}  // namespace zel
