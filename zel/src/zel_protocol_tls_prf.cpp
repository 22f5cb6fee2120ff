#include "zel_protocol_tls_prf.h"

#include <cstring>

#include "zel_bytes.h"
#include "zel_exception.h"
#include "zel_hash_computer.h"

namespace zel::protocol::tls {

namespace {

constexpr const char* unsupported_prf = "Unsupported TLS PRF algorithm";

using sha256_computer = zel::hash::sha256::computer_optimized;
using sha384_computer = zel::hash::sha384::computer_optimized;

array_const_ref<unsigned char> bytes_of(const char* text) noexcept { return prf::holder::as_bytes(text); }

}  // namespace

security_parameters::~security_parameters() { explicit_bzero(master_secret, sizeof master_secret); }

void security_parameters::set_algorithms(const cipher_suite_parameters& p) noexcept {
    key_exchange = p.key_exchange;
    bulk_cipher = p.bulk_cipher;
    mac = p.mac;
    prf = p.prf;
}

void security_parameters::client_server_randoms(unsigned char (&out)[64]) const noexcept {
    std::memcpy(out, client_random.bytes, 32);
    std::memcpy(out + 32, server_random.bytes, 32);
}

void security_parameters::server_client_randoms(unsigned char (&out)[64]) const noexcept {
    std::memcpy(out, server_random.bytes, 32);
    std::memcpy(out + 32, client_random.bytes, 32);
}

namespace prf {

bool abstract_prf::verify(array_const_ref<unsigned char> expected) {
    unsigned char drawn[64];
    bool equal = true;
    // Drawn in pieces so that any length can be checked; every piece is compared without early exit.
    for (int32_t done = 0; done < expected.size();) {
        const int32_t n = std::min<int32_t>(expected.size() - done, sizeof drawn);
        generate(array_ref<unsigned char>(drawn, n));
        equal &= bytes::constant_time_equals(array_const_ref<unsigned char>(drawn, n),
                                             array_const_ref<unsigned char>(expected.data() + done, n));
        done += n;
    }
    explicit_bzero(drawn, sizeof drawn);
    return equal;
}

template <class Computer>
p_hash<Computer>::p_hash(array_const_ref<unsigned char> secret, const prf_input& input) : input_(input), hmac_(secret) {
    put_text();
    hmac_.finish(a_);  // A(1)
    hmac_.put(a_.data(), block_bytes);
    put_text();
    hmac_.finish(block_);
}

template <class Computer>
p_hash<Computer>::~p_hash() {
    explicit_bzero(a_.data(), a_.size());
    explicit_bzero(block_.data(), block_.size());
}

template <class Computer>
void p_hash<Computer>::put_text() {
    hmac_.put(input_.label);
    hmac_.put(input_.seed);
    if (input_.context.empty()) return;
    uint32_t total = 0;
    for (const auto& range : input_.context) total += static_cast<uint32_t>(range.size());
    const unsigned char length[2] = {static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total)};
    hmac_.put(length, 2);
    for (const auto& range : input_.context) hmac_.put(range);
}

template <class Computer>
void p_hash<Computer>::refill() {
    hmac_.put(a_.data(), block_bytes);
    hmac_.finish(a_);  // A(i + 1)
    hmac_.put(a_.data(), block_bytes);
    put_text();
    hmac_.finish(block_);
    position_ = 0;
}

template <class Computer>
array_ref<unsigned char> prf_<Computer>::generate(array_ref<unsigned char> out) {
    for (unsigned char& c : out) c = stream_.next();
    return out;
}

namespace {

// S1 is the first ceil(n/2) bytes, S2 the last ceil(n/2) bytes.
array_const_ref<unsigned char> first_half(array_const_ref<unsigned char> secret) noexcept {
    return {secret.data(), (secret.size() + 1) / 2};
}
array_const_ref<unsigned char> second_half(array_const_ref<unsigned char> secret) noexcept {
    return {secret.data() + secret.size() / 2, (secret.size() + 1) / 2};
}

}  // namespace

prf_legacy::prf_legacy(array_const_ref<unsigned char> secret, const prf_input& input)
    : md5_(first_half(secret), input), sha1_(second_half(secret), input) {}

array_ref<unsigned char> prf_legacy::generate(array_ref<unsigned char> out) {
    for (unsigned char& c : out) c = static_cast<unsigned char>(md5_.next() ^ sha1_.next());
    return out;
}

holder::holder(uint32_t prf_id, array_const_ref<unsigned char> secret, array_const_ref<unsigned char> label,
               array_const_ref<unsigned char> seed, array_const_ref<array_const_ref<unsigned char>> context) {
    const prf_input input{label, seed, context};
    switch (prf_id) {
        case prf_algorithm::legacy:
            active_ = new (storage_) prf_legacy(secret, input);
            break;
        case prf_algorithm::sha256:
            active_ = new (storage_) prf_<sha256_computer>(secret, input);
            break;
        case prf_algorithm::sha384:
            active_ = new (storage_) prf_<sha384_computer>(secret, input);
            break;
        default:
            throw_general_exception(unsupported_prf);
    }
}

template class p_hash<zel::hash::md5::computer_optimized>;
template class p_hash<zel::hash::sha1::computer_optimized>;
template class p_hash<sha256_computer>;
template class p_hash<sha384_computer>;
template class prf_<sha256_computer>;
template class prf_<sha384_computer>;

}  // namespace prf

namespace finished_hash_computer {

template <class Computer>
computer_<Computer>::~computer_() {
    explicit_bzero(digest_.data(), digest_.size());
}

computer_legacy::~computer_legacy() { explicit_bzero(digest_, sizeof digest_); }

void computer_legacy::update(array_const_ref<unsigned char> bytes) {
    md5_.put(bytes);
    sha1_.put(bytes);
}

void computer_legacy::finish() {
    zel::hash::md5::computer_optimized::digest md5;
    zel::hash::sha1::computer_optimized::digest sha1;
    md5_.finish(md5);
    sha1_.finish(sha1);
    std::memcpy(digest_, md5.data(), 16);
    std::memcpy(digest_ + 16, sha1.data(), 20);
}

holder::holder(uint32_t prf_id) {
    switch (prf_id) {
        case prf_algorithm::legacy:
            active_ = new (storage_) computer_legacy();
            break;
        case prf_algorithm::sha256:
            active_ = new (storage_) computer_<sha256_computer>();
            break;
        case prf_algorithm::sha384:
            active_ = new (storage_) computer_<sha384_computer>();
            break;
        default:
            throw_general_exception(unsupported_prf);
    }
}

template class computer_<sha256_computer>;
template class computer_<sha384_computer>;

}  // namespace finished_hash_computer

void handshake_messages::append(uint16_t message_seq, array_const_ref<unsigned char> message) {
    entry e;
    e.message_seq = message_seq;
    e.bytes.assign(message);
    entries_.push_back(std::move(e));
}

void handshake_messages::feed(const callback<void(array_const_ref<unsigned char>)>& put) const {
    for (const entry& e : entries_) {
        const array_const_ref<unsigned char> message = e.bytes;
        if (!datagram_ || message.size() < 4) {
            put(message);
            continue;
        }
        unsigned char fragment_header[8] = {static_cast<unsigned char>(e.message_seq >> 8),
                                            static_cast<unsigned char>(e.message_seq),
                                            0,
                                            0,
                                            0,
                                            message[1],
                                            message[2],
                                            message[3]};
        put({message.data(), 4});
        put({fragment_header, 8});
        put({message.data() + 4, message.size() - 4});
    }
}

void handshake_messages::hash_into(finished_hash_computer::abstract_computer& computer) const {
    feed([&computer](array_const_ref<unsigned char> bytes) { computer.update(bytes); });
}

void handshake_messages::hash_into(zel::hash::computer& computer) const {
    feed([&computer](array_const_ref<unsigned char> bytes) { computer.put(bytes); });
}

namespace {

// The PRF stream of a Finished value: master secret, the label, the digest of the whole log.
template <typename F>
auto with_finished_stream(const handshake_messages& log, const security_parameters& parameters, const char* label,
                          F&& use) {
    finished_hash_computer::holder digest(parameters.prf);
    log.hash_into(*digest);
    digest->finish();
    prf::holder stream(parameters.prf, {parameters.master_secret, 48}, bytes_of(label), digest->digest());
    return use(stream);
}

}  // namespace

void make_client_finished(const handshake_messages& log, const security_parameters& parameters,
                          array_ref<unsigned char> out) {
    with_finished_stream(log, parameters, "client finished", [&](prf::holder& s) { return s.generate(out); });
}

void make_server_finished(const handshake_messages& log, const security_parameters& parameters,
                          array_ref<unsigned char> out) {
    with_finished_stream(log, parameters, "server finished", [&](prf::holder& s) { return s.generate(out); });
}

bool verify_client_finished(const handshake_messages& log, const security_parameters& parameters,
                            array_const_ref<unsigned char> received) {
    if (received.size() != verify_data_length) return false;
    return with_finished_stream(log, parameters, "client finished", [&](prf::holder& s) { return s.verify(received); });
}

bool verify_server_finished(const handshake_messages& log, const security_parameters& parameters,
                            array_const_ref<unsigned char> received) {
    if (received.size() != verify_data_length) return false;
    return with_finished_stream(log, parameters, "server finished", [&](prf::holder& s) { return s.verify(received); });
}

void session_hash(const handshake_messages& log, uint32_t prf_id, byte_array& out) {
    finished_hash_computer::holder digest(prf_id);
    log.hash_into(*digest);
    digest->finish();
    out.append(digest->digest());
}

void derive_extended_master_secret(uint32_t prf_id, array_const_ref<unsigned char> pre_master_secret,
                                   array_const_ref<unsigned char> session_hash, unsigned char (&master_secret)[48]) {
    prf::holder stream(prf_id, pre_master_secret, bytes_of("extended master secret"), session_hash);
    stream.generate({master_secret, 48});
}

void exporter_secrets::assign(array_const_ref<unsigned char> client_server_randoms,
                              array_const_ref<unsigned char> master, uint32_t prf_id) noexcept {
    std::memcpy(randoms, client_server_randoms.data(), sizeof randoms);
    std::memcpy(master_secret, master.data(), sizeof master_secret);
    prf = prf_id;
}

void exporter_secrets::assign(const security_parameters& parameters) noexcept {
    parameters.client_server_randoms(randoms);
    std::memcpy(master_secret, parameters.master_secret, sizeof master_secret);
    prf = parameters.prf;
}

void exporter_secrets::clear() noexcept {
    explicit_bzero(randoms, sizeof randoms);
    explicit_bzero(master_secret, sizeof master_secret);
    prf = 0;
}

array_const_ref<array_ref<unsigned char>> exporter_secrets::export_keying_material(
    array_const_ref<array_ref<unsigned char>> outputs, array_const_ref<char> label,
    array_const_ref<array_const_ref<unsigned char>> context) const {
    prf::holder stream(prf, {master_secret, 48}, label, {randoms, 64}, context);
    for (const array_ref<unsigned char>& out : outputs) stream.generate(out);
    return outputs;
}

}  // namespace zel::protocol::tls
