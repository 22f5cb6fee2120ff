#include "zel_public_key_cryptography_certificate_store.h"

#include <strings.h>

#include <cstring>

#include "zel_hash_sha256.h"
#include "zel_text.h"

namespace zel::public_key_cryptography {

namespace {

unsigned char fold(char c) noexcept { return static_cast<unsigned char>(text::ascii_lower(c)); }

int compare_folded(array_const_ref<char> a, array_const_ref<char> b) noexcept {
    const int32_t n = a.size() < b.size() ? a.size() : b.size();
    for (int32_t i = 0; i < n; ++i)
        if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

// ---- keys -------------------------------------------------------------------------------------------------------

certificate_store::certificate_key::~certificate_key() { explicit_bzero(digest.data(), digest.size()); }

int certificate_store::certificate_key::compare(const certificate_key& a, const certificate_key& b) noexcept {
    const int c = std::memcmp(a.digest.data(), b.digest.data(), a.digest.size());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

certificate_store::certificate_key certificate_store::make_key(const x509::certificate& certificate) {
    array<unsigned char> der;
    certificate.write(der);
    hash::sha256::computer_optimized computer;
    computer.put(der.view());
    certificate_key key;
    computer.finish(key.digest);
    explicit_bzero(der.data(), der.size());
    return key;
}

// ---- sets -------------------------------------------------------------------------------------------------------

certificate_store::certificate_set::~certificate_set() { clear(); }

int32_t certificate_store::certificate_set::lower_bound(const certificate_key& key) const noexcept {
    int32_t first = 0, count = keys_.size();
    while (count > 0) {
        const int32_t half = count / 2;
        if (certificate_key::compare(keys_[first + half], key) < 0) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

bool certificate_store::certificate_set::contains(const certificate_key& key) const noexcept {
    const int32_t i = lower_bound(key);
    return i < keys_.size() && keys_[i] == key;
}

certificate_store::entry& certificate_store::certificate_set::member(int32_t index) const {
    return *store_->find_entry(keys_[index]);
}

bool certificate_store::certificate_set::add_encoded(asn1::bytes_view der, int32_t* index) {
    x509::certificate certificate;
    if (!certificate.read_der(der)) return false;
    const int32_t i = add(std::move(certificate));
    if (index != nullptr) *index = i;
    return true;
}

int32_t certificate_store::certificate_set::add(x509::certificate&& certificate) {
    const certificate_key key = make_key(certificate);
    const int32_t position = lower_bound(key);
    if (position < keys_.size() && keys_[position] == key) return position;
    keys_.reserve(keys_.size() + 1);
    entry* stored = store_->find_entry(key);
    if (stored == nullptr) {
        auto_ptr<entry> created(new entry);
        created->certificate = std::move(certificate);
        stored = created.get();
        const int32_t at = store_->lower_bound(key);
        store_->entries_.insert(at, keyed_entry{key, std::move(created)});
    }
    ++stored->count;
    keys_.insert(position, certificate_key(key));
    return position;
}

void certificate_store::certificate_set::clear() {
    for (int32_t i = keys_.size(); i-- > 0;)
        if (entry* e = store_->find_entry(keys_[i])) --e->count;
    keys_.clear();
    store_->remove_unused_entries();
}

// ---- store ------------------------------------------------------------------------------------------------------

certificate_store::~certificate_store() {
    sets_.clear();
    entries_.clear();
}

array_const_ref<char> certificate_store::category_name(int32_t category) noexcept {
    switch (category) {
        case trusted_certificates:
            return "Trusted Certificates";
        case trusted_tls_server_certificates:
            return "Trusted TLS Server Certificates";
        case tls_client_certificates:
            return "TLS Client Certificates";
        default:
            return "!!!";
    }
}

certificate_store::certificate_set* certificate_store::find_set(int32_t category) const noexcept {
    return find_set(category_name(category));
}

certificate_store::certificate_set* certificate_store::find_set(array_const_ref<char> name) const noexcept {
    for (const named_set& s : sets_)
        if (compare_folded(s.name.view(), name) == 0) return s.set.get();
    return nullptr;
}

certificate_store::certificate_set* certificate_store::get_or_create_set(array_const_ref<char> name) {
    int32_t i = 0;
    while (i < sets_.size() && compare_folded(sets_[i].name.view(), name) < 0) ++i;
    if (i < sets_.size() && compare_folded(sets_[i].name.view(), name) == 0) {
        if (!sets_[i].set) sets_[i].set = auto_ptr<certificate_set>(new certificate_set(*this));
        return sets_[i].set.get();
    }
    sets_.insert(i, named_set{stable_array<char>::intern(name), auto_ptr<certificate_set>(new certificate_set(*this))});
    return sets_[i].set.get();
}

int32_t certificate_store::lower_bound(const certificate_key& key) const noexcept {
    int32_t first = 0, count = entries_.size();
    while (count > 0) {
        const int32_t half = count / 2;
        if (certificate_key::compare(entries_[first + half].key, key) < 0) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return first;
}

certificate_store::entry* certificate_store::find_entry(const certificate_key& key) const noexcept {
    const int32_t i = lower_bound(key);
    return i < entries_.size() && entries_[i].key == key ? entries_[i].value.get() : nullptr;
}

void certificate_store::remove_unused_entries() {
    for (int32_t i = entries_.size(); i-- > 0;)
        if (entries_[i].value->count <= 0) entries_.erase(i, 1);
}

void certificate_store::find_issuer_candidates(const x509::certificate& c, array<const x509::certificate*>& out) const {
    const auto& aki = c.tbs_certificate.extensions.authority_key_identifier;
    const int32_t first = out.size();
    for (const keyed_entry& e : entries_) {
        const x509::certificate& candidate = e.value->certificate;
        if (!x509::name::equals(c.tbs_certificate.issuer, candidate.tbs_certificate.subject)) continue;
        const auto& ski = candidate.tbs_certificate.extensions.subject_key_identifier;
        const bool identified =
            aki && ski && !aki->key_identifier.empty() && aki->key_identifier == ski->key_identifier;
        if (identified)
            out.insert(first, &candidate);
        else
            out.push_back(&candidate);
    }
}

void certificate_store::complete_chain(array<const x509::certificate*>& chain) const {
    while (!chain.empty()) {
        array<const x509::certificate*> candidates;
        find_issuer_candidates(*chain.back(), candidates);
        if (candidates.empty()) return;
        const x509::certificate* issuer = candidates[0];
        for (const x509::certificate* c : chain)
            if (c->tbs_certificate_blob == issuer->tbs_certificate_blob &&
                c->signature.bytes == issuer->signature.bytes)
                return;
        chain.push_back(issuer);
    }
}

bool certificate_store::host_list_matches(array_const_ref<char> list, array_const_ref<char> host) noexcept {
    int32_t start = 0;
    while (start <= list.size()) {
        int32_t end = start;
        while (end < list.size() && list[end] != ',') ++end;
        int32_t a = start, b = end;
        while (a < b && text::is_space(list[a])) ++a;
        while (b > a && text::is_space(list[b - 1])) --b;
        if (b > a && compare_folded(array_const_ref<char>(list.data() + a, b - a), host) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace zel::public_key_cryptography
