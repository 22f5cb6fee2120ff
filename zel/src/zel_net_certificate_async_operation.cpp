#include "zel_net_certificate_async_operation.h"

#include <utility>

#include "zel_public_key_cryptography_certificate_store.h"
#include "zel_public_key_cryptography_x509_validation.h"
#include "zel_time_platform.h"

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

namespace {

const array<array_const_ref<unsigned char>>& views_of(certificate_async_operation::info& i) {
    i.certificate_views.clear();
    if (i.certificates) {
        for (const array<unsigned char>& block : *i.certificates) i.certificate_views.push_back(block.view());
    }
    return i.certificate_views;
}

}  // namespace

const array<array_const_ref<unsigned char>>& certificate_async_operation::certificates() { return views_of(*info_); }

bool certificate_async_operation::trusted_by(info& i,
                                             thread::guarded<public_key_cryptography::certificate_store>& store) {
    namespace pkc = public_key_cryptography;
    const array<array_const_ref<unsigned char>>& chain = views_of(i);
    auto locked = store.lock();
    array<const pkc::certificate_store::certificate_set*> sets;
    for (const int32_t category :
         {pkc::certificate_store::trusted_certificates, pkc::certificate_store::trusted_tls_server_certificates}) {
        if (const auto* set = locked->find_set(category)) sets.push_back(set);
    }
    if (sets.empty() || chain.empty()) return false;
    return pkc::x509::verify_server_certificates(i.remote_address.has_value() ? &*i.remote_address : nullptr,
                                                 chain.view(), *locked, sets.view(), time::now_parts());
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
