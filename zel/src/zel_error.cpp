#include "zel_exception.h"

namespace zel {

void exception::add_context(const zel::location& where, array_const_ref<char> note) noexcept {
    try {
        if (context_ == nullptr) {
            context_ = new context_chain{1, context_note{where, string(note), nullptr}};
            return;
        }
        context_note* last = &context_->first;
        while (last->next != nullptr) last = last->next;
        last->next = new context_note{where, string(note), nullptr};
    } catch (...) {
        // The note is lost; the exception is unchanged.
    }
}

}  // namespace zel
