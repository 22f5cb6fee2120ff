#include "zel_per_thread_registry.h"

#include <utility>

#include "zel_thread.h"

namespace zel {

void per_thread_registry::acquire(holder& out) {
    per_thread_registry* r = thread::registry_slot::get();
    if (!r) {
        r = new per_thread_registry();
        thread::registry_slot::set(r);
    }
    ++r->references_;
    out.registry_ = r;
}

void per_thread_registry::release(holder& h) noexcept {
    per_thread_registry* r = h.registry_;
    if (!r) return;
    h.registry_ = nullptr;
    if (--r->references_ > 0) return;
    thread::registry_slot::set(nullptr);
    delete r;
}

std::int32_t per_thread_registry::lower_bound(array_const_ref<char> name) const noexcept {
    std::int32_t first = 0;
    std::int32_t count = entries_.size();
    while (count > 0) {
        const std::int32_t half = count / 2;
        if (array_const_ref<char>::compare(entries_[first + half].name, name) < 0) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

void* per_thread_registry::find(const holder& h, array_const_ref<char> name) noexcept {
    const per_thread_registry& r = *h.registry_;
    const std::int32_t k = r.lower_bound(name);
    if (k < r.entries_.size() && r.entries_[k].name == name) return r.entries_[k].object;
    return nullptr;
}

void per_thread_registry::set(const holder& h, array_const_ref<char> name, void* object) {
    per_thread_registry& r = *h.registry_;
    const std::int32_t k = r.lower_bound(name);
    const bool present = k < r.entries_.size() && r.entries_[k].name == name;
    if (object) {
        if (present)
            r.entries_[k].object = object;
        else
            r.entries_.insert(k, entry{string(name), object});
    } else if (present) {
        r.entries_.erase(k, 1);
    }
}

}  // namespace zel
