#include "zel_error.h"

#include "zel_backtrace.h"
#include "zel_format.h"
#include "zel_number.h"

namespace zel {

namespace {

void append_int(string& out, int64_t value) {
    fixed_string digits;
    digits.append_int64(value);
    out.append(digits.view());
}

class generic_domain final : public error_domain {
public:
    array_const_ref<char> name() const noexcept override { return "GENERIC"; }
    void message(string& out, int32_t code) const override {
        switch (code) {
            case generic_error::no_error:
                out.append("No Error");
                break;
            case generic_error::out_of_memory:
                out.append("Out of Memory");
                break;
            case generic_error::precondition_violation:
                out.append("Precondition Violation");
                break;
            case generic_error::subcomponent_failure:
                out.append("Subcomponent Failure");
                break;
            case generic_error::syntax_error:
                out.append("Syntax Error");
                break;
            case generic_error::protocol_error:
                out.append("Protocol Error");
                break;
            default:
                out.append("!!!");
                break;
        }
    }
};

const generic_domain generic_domain_instance;

}  // namespace

// ---- error domains ---------------------------------------------------------------------

void error_domain::describe(string& out, int32_t code) const {
    out.append(name());
    out.push_back('(');
    append_int(out, code);
    out.append("): ");
    message(out, code);
}

const error_domain& generic_error::domain() noexcept { return generic_domain_instance; }

// ---- error stacks ----------------------------------------------------------------------

void error_stack::push(int32_t code, const error_domain& domain, const zel::location& where,
                       array_const_ref<char> note) {
    push(entry{code, &domain, where, string(note)});
}

void error_stack::append_copies(const error_stack& other) { entries_.append(other.entries_.view()); }

void error_stack::entry::to_string(string& out) const {
    domain->describe(out, code);
    out.append("\nIn ");
    location.append_to(out);
    if (!note.empty()) {
        out.append("\nNote: ");
        out.append(note.view());
    }
}

void error_stack::to_string(string& out) const {
    for (int32_t i = 0; i < entries_.size(); ++i) {
        if (i != 0) out.push_back('\n');
        entries_[i].to_string(out);
    }
}

void error_stack::to_string_reversed(string& out) const {
    for (int32_t i = entries_.size() - 1; i >= 0; --i) {
        entries_[i].to_string(out);
        if (i != 0) out.push_back('\n');
    }
}

string& append_formatted(string& out, const error_stack& stack, array_const_ref<char>) {
    stack.to_string(out);
    return out;
}

void error_record::to_string(string& out) const {
    out.append(first.view());
    out.push_back(':');
    append_int(out, code);
    if (!second.empty()) {
        out.push_back('\n');
        out.append(second.view());
    }
    if (!third.empty()) {
        out.push_back('\n');
        out.append(third.view());
    }
}

// ---- exception texts -------------------------------------------------------------------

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

string exception::describe() const {
    string out;
    append_message(out);
    out.append(" [");
    location_.append_to(out);
    out.push_back(']');
    for (const context_note* note = context_ != nullptr ? &context_->first : nullptr; note != nullptr;
         note = note->next) {
        format::format(out, "\n.. while %{} [%{}]", note->text, note->where);
    }

    // Runs of equal program counters (recursion) are written once with their length.
    const array<backtrace::frame, 0> frames = backtrace_.frames();
    int32_t run = 0;
    auto close_run = [&] {
        if (run > 1) format::format(out, " (%{} recursions)", run);
    };
    for (int32_t j = 0; j < frames.size(); ++j) {
        if (run > 0 && frames[j].pc == frames[j - 1].pc) {
            ++run;
            continue;
        }
        close_run();
        run = 1;
        format::format(out, "\n.. from %{}", frames[j].to_string(j));
    }
    close_run();
    return out;
}

void exception::append_description(string& out, const exception& e) { out.append(e.describe().view()); }

void exception::to_error_stack(const exception& e, error_stack& out) {
    const error_domain& generic = generic_error::domain();
    error_stack notes;
    for (const context_note* note = e.context_ != nullptr ? &e.context_->first : nullptr; note != nullptr;
         note = note->next) {
        notes.push(generic_error::subcomponent_failure, generic, note->where, note->text);
    }
    for (int32_t i = notes.size() - 1; i >= 0; --i) {
        out.push(error_stack::entry(notes[i]));
    }
    string message;
    e.append_message(message);
    out.push(error_stack::entry{generic_error::subcomponent_failure, &generic, e.location_, std::move(message)});
}

}  // namespace zel
