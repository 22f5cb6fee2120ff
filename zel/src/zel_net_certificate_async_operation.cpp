#include "zel_net_certificate_async_operation.h"

#include <utility>

namespace zel::network {

certificate_async_operation::certificate_async_operation(certificate_async_operation&& other) noexcept
    : info_(std::move(other.info_)) {}

certificate_async_operation& certificate_async_operation::operator=(certificate_async_operation&& other) noexcept {
    if (this != &other) {
        if (info_) complete(false, {});
        info_ = std::move(other.info_);
    }
    return *this;
}

certificate_async_operation::~certificate_async_operation() {
    if (info_) complete(false, {});
}

const optional<address>& certificate_async_operation::local_address() const { return info_->local_address; }
const optional<address>& certificate_async_operation::remote_address() const { return info_->remote_address; }
bool certificate_async_operation::client_certificate_requested() const { return info_->client_certificate_requested; }

const array<array_const_ref<unsigned char>>& certificate_async_operation::certificates() {
    info& i = *info_;
    i.certificate_views.clear();
    if (i.certificates) {
        for (const array<unsigned char>& block : *i.certificates) i.certificate_views.push_back(block.view());
    }
    return i.certificate_views;
}

void certificate_async_operation::complete(bool accepted, client_certificate_ref client_certificate) {
    if (!info_) return;
    shared_ptr<info> i = std::move(info_);
    i->accepted = accepted;
    i->client_certificate = std::move(client_certificate);
    if (!i->completion_dispatcher) return;
    auto_ptr<message> m(new message::from_callback([i] { run_completion(i); }));
    m->fill_location(location::current());
    i->completion_dispatcher->post(std::move(m));
}

void certificate_async_operation::run_completion(const shared_ptr<info>& i) {
    if (i->tracker == nullptr) return;
    shared_ptr<info>* tracker = std::exchange(i->tracker, nullptr);
    tracker->reset();
    if (i->completion) i->completion(i);
}

}  // namespace zel::network
