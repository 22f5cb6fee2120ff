#include "zel_service_provider.h"

#include <cxxabi.h>

#include <cstdlib>

#include "zel_format.h"
#include "zel_graph.h"

namespace zel {

namespace service_detail {

string readable_type_name(const std::type_info& type) {
    int status = 0;
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    string name(status == 0 && readable != nullptr ? readable : type.name());
    std::free(readable);
    return name;
}

}  // namespace service_detail

namespace {

bool holds(const array<service_key, 0>& keys, service_key key) noexcept {
    for (const service_key& k : keys) {
        if (k == key) return true;
    }
    return false;
}

}  // namespace

void service_base::acquire_dependencies(const service_resolver*) {}

void service_base::services_started() {}

// ---- bundle ----------------------------------------------------------------------------

void service_bundle::add(array<service_key, 0> keys, factory&& make, array_const_ref<char> name) {
    int32_t fresh = 0;
    for (const service_key& key : keys) {
        bool taken = false;
        for (const registration& r : registrations_) {
            if (holds(r.keys, key)) {
                taken = true;
                break;
            }
        }
        if (!taken) ++fresh;
    }
    if (fresh == 0) return;
    if (fresh != keys.size()) {
        throw_general_exception(string::formatted("Service %{} already registered under different interfaces", name));
    }
    registrations_.push_back(registration{std::move(keys), string(name), std::move(make)});
}

auto_ptr<service_locator> service_bundle::create_locator(const shared_ptr<service_locator>& parent) {
    array<service_locator::entry, 0> entries;
    entries.reserve(registrations_.size());
    int32_t used = 0;  // registrations whose factory ran
    try {
        for (registration& r : registrations_) {
            if (parent) {
                for (const service_key& key : r.keys) {
                    if (service_locator::find_in_chain(parent.get(), key, false) != nullptr) {
                        throw_general_exception(
                            string::formatted("Service %{} already registered to a chained locator", r.name));
                    }
                }
            }
            ++used;
            factory make = std::move(r.make);
            shared_ptr<service_base> service = make();
            make.reset();
            entries.push_back(service_locator::entry{r.keys, r.name, {}, std::move(service), false});
        }
    } catch (...) {
        // The services made so far go first (last made, first released), then the
        // registrations whose factories are spent.
        while (!entries.empty()) entries.pop_back();
        registrations_.erase(0, used);
        throw;
    }
    while (!registrations_.empty()) registrations_.pop_back();
    return auto_ptr<service_locator>(new service_locator(std::move(entries), parent));
}

// ---- locator ---------------------------------------------------------------------------

service_locator::~service_locator() {
    for (int32_t i = entries_.size() - 1; i >= 0; --i) entries_[i].service.reset();
    parent_.reset();
}

const service_locator::entry* service_locator::find_in_chain(const service_locator* locator, service_key key,
                                                             bool stay_local) {
    for (; locator != nullptr; locator = locator->parent_.get()) {
        for (const entry& e : locator->entries_) {
            for (int32_t k = e.keys.size() - 1; k >= 0; --k) {
                if (e.keys[k] == key) return &e;
            }
        }
        if (stay_local) break;
    }
    return nullptr;
}

shared_ptr<service_base> service_locator::resolve(service_key key, array_const_ref<char>, bool) const {
    const entry* found = find_in_chain(this, key, false);
    return found != nullptr ? found->service : shared_ptr<service_base>();
}

namespace {

// Records every lookup of the service being set up as one of its dependencies; a missing
// service is an error here.
class dependency_observing_service_resolver final : public service_resolver {
public:
    explicit dependency_observing_service_resolver(const service_locator& locator) noexcept : locator_(locator) {}

    void observe(array<service_key, 0>& dependencies) noexcept { dependencies_ = &dependencies; }

    shared_ptr<service_base> resolve(service_key key, array_const_ref<char> name, bool record) const override {
        if (record) dependencies_->push_back(key);
        shared_ptr<service_base> found = locator_.resolve(key, name, record);
        if (!found) throw_exception(service_not_found_exception(string::formatted("Service %{} not found", name)));
        return found;
    }

private:
    const service_locator& locator_;
    array<service_key, 0>* dependencies_ = nullptr;
};

}  // namespace

void service_locator::acquire_dependencies() {
    if (started_) return;

    dependency_observing_service_resolver resolver(*this);
    const int32_t n = entries_.size();
    for (int32_t i = 0; i < n; ++i) {
        resolver.observe(entries_[i].dependencies);
        try {
            entries_[i].service->acquire_dependencies(&resolver);
        } catch (exception& e) {
            e.add_context(location::current(), "Acquiring dependencies");
            throw;
        }
    }

    // An edge from i to j: the service at position i depends on the one at j.
    graph::directed_graph<int32_t> dependencies;
    for (int32_t i = 0; i < n; ++i) {
        dependencies.add_node(i);
        for (const service_key& key : entries_[i].dependencies) {
            for (int32_t j = 0; j < n; ++j) {
                if (holds(entries_[j].keys, key)) {
                    dependencies.add_edge(i, j);
                    break;
                }
            }
        }
    }

    array<int32_t, 0> order;
    try {
        order = dependencies.topological_sort();
    } catch (const graph::directed_graph<int32_t>::cycle_detected_exception& cycle) {
        string names;
        for (int32_t k = 0; k < cycle.cycle().size(); ++k) {
            if (k != 0) names.append(" -> ");
            names.append(entries_[cycle.cycle()[k]].name);
        }
        throw_exception(
            service_circular_dependency_exception(string::formatted("Cycle detected between services: %{}", names)));
    }

    // The sort puts each service before the services it depends on; start in reverse.
    array<entry, 0> in_start_order;
    in_start_order.reserve(n);
    for (int32_t k = order.size() - 1; k >= 0; --k) in_start_order.push_back(std::move(entries_[order[k]]));
    entries_ = std::move(in_start_order);

    for (entry& e : entries_) {
        // A service started by an earlier, failed start is not started again.
        if (e.started) continue;
        try {
            e.service->services_started();
        } catch (exception& ex) {
            ex.add_context(location::current(), "Starting services");
            throw;
        }
        e.started = true;
    }
    started_ = true;
}

}  // namespace zel
