#pragma once
// The service locator: the registry through which services reach each other by interface.
//
// Registrations are collected in a `zel::service_bundle`; `create_locator` makes every
// service (factories run in registration order) and returns a `zel::service_locator`,
// optionally chained under a parent locator whose services it can see. `acquire_dependencies`
// starts it: each service looks up what it needs through the resolver it is handed (the
// lookups are recorded as its dependencies), the services are put in dependency order and
// each is told once that all services are there. Dropping the locator releases its services,
// a service before the services it depends on.
//
// Services keep what they look up as weak references (zel::weak_ptr), so the locator alone
// owns them and no ownership cycle can form. A bundle and a locator belong to one thread.

#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_exception.h"
#include "zel_shared_ptr.h"

namespace zel {

class service_resolver;
class service_locator;

// Identifies one interface type for the whole process; compared by identity only.
// The value is the address of a static object that exists once per interface type.
struct service_key {
    const void* id;

    template <typename T>
    static service_key of() noexcept {
        static const char tag = 0;
        return service_key{&tag};
    }

    friend bool operator==(service_key a, service_key b) noexcept { return a.id == b.id; }
};

namespace service_detail {
// The readable name of a type, as the run-time type information gives it.
string readable_type_name(const std::type_info& type);

template <typename T>
array_const_ref<char> name_of() {
    static const string name = readable_type_name(typeid(T));
    return name;
}
}  // namespace service_detail

// The base of every service. Service interfaces derive from it virtually, so that one
// implementation has one service_base however many interfaces it implements.
class service_base {
public:
    virtual ~service_base() = default;

protected:
    friend class service_locator;

    // Looks up the services this one needs through resolver (valid only during the call) and
    // keeps them, as weak references. A missing service throws zel::service_not_found_exception.
    virtual void acquire_dependencies(const service_resolver* resolver);
    // Called once, after every service of the locator acquired its dependencies, in
    // dependency order (a service after the services it depends on).
    virtual void services_started();
};

class service_resolver {
public:
    virtual ~service_resolver() = default;

    // The service registered under key (with its interface name), or an empty reference.
    // `record` asks a resolver that observes dependencies to note the lookup.
    virtual shared_ptr<service_base> resolve(service_key key, array_const_ref<char> name, bool record) const = 0;

    // The service registered under interface T, sharing ownership with its locator. On a
    // locator: empty when nothing is registered. On the resolver a service receives in
    // acquire_dependencies: the lookup is recorded as a dependency and a missing service
    // throws zel::service_not_found_exception "Service NAME not found".
    template <typename T>
    shared_ptr<T> get() const {
        return dynamic_pointer_cast<T>(resolve(service_key::of<T>(), service_detail::name_of<T>(), true));
    }
};

// "Service NAME not found" during a start.
class service_not_found_exception : public general_exception {
public:
    using general_exception::general_exception;
};

// "Cycle detected between services: A -> B -> A".
class service_circular_dependency_exception : public general_exception {
public:
    using general_exception::general_exception;
};

class service_bundle {
public:
    using factory = one_shot_callback<shared_ptr<service_base>()>;

    struct registration {
        array<service_key, 0> keys;
        string name;
        factory make;  // invoked at most once
    };

    service_bundle() = default;
    service_bundle(service_bundle&&) noexcept = default;
    service_bundle& operator=(service_bundle&&) noexcept = default;

    // Registers Impl (the last type argument) under the interfaces listed before it, in that
    // order; Impl is built from args (copied into the registration) when the locator is
    // created, in one shared allocation.
    template <typename... Types, typename... Args>
    void emplace(Args&&... args) {
        emplace_impl<Types...>(std::index_sequence_for<Types...>{}, std::forward<Args>(args)...);
    }

    // The registration rule. No key new (also no key at all): nothing is registered and the
    // factory stays with the caller. Some keys new, others held: zel::general_exception
    // "Service NAME already registered under different interfaces", nothing registered.
    // All keys new: a registration is appended and takes the factory over.
    void add(array<service_key, 0> keys, factory&& make, array_const_ref<char> name);

    // Makes every service (factories in registration order) and returns a locator that is not
    // started, chained under parent (which may be empty). The bundle is empty afterwards.
    // A key already held along the parent's chain throws zel::general_exception "Service NAME
    // already registered to a chained locator"; a throwing factory's exception passes. On
    // failure the services made so far are released and the registrations whose factories ran
    // are gone; the others stay.
    auto_ptr<service_locator> create_locator(const shared_ptr<service_locator>& parent);

    int32_t size() const noexcept { return registrations_.size(); }
    const registration& operator[](int32_t i) const noexcept { return registrations_[i]; }

private:
    template <typename... Types, std::size_t... I, typename... Args>
    void emplace_impl(std::index_sequence<I...>, Args&&... args) {
        using types = std::tuple<Types...>;
        using impl = std::tuple_element_t<sizeof...(Types) - 1, types>;
        static_assert(std::is_base_of_v<service_base, impl>, "a service derives from zel::service_base");
        array<service_key, 0> keys;
        (
            [&] {
                if constexpr (I + 1 < sizeof...(Types)) {
                    using interface = std::tuple_element_t<I, types>;
                    static_assert(std::is_base_of_v<interface, impl>, "the implementation implements its interfaces");
                    keys.push_back(service_key::of<interface>());
                }
            }(),
            ...);
        factory make([... captured = std::decay_t<Args>(std::forward<Args>(args))]() mutable {
            return shared_ptr<service_base>(zel::make_shared<impl>(std::move(captured)...));
        });
        add(std::move(keys), std::move(make), service_detail::name_of<impl>());
    }

    array<registration, 0> registrations_;
};

class service_locator : public service_resolver {
public:
    struct entry {
        array<service_key, 0> keys;
        string name;
        array<service_key, 0> dependencies;  // keys looked up while starting, in order, repeats kept
        shared_ptr<service_base> service;
        bool started = false;  // services_started has returned for this service
    };

    service_locator(const service_locator&) = delete;
    service_locator& operator=(const service_locator&) = delete;
    // Releases the services from the last entry to the first (after a start: a service before
    // the services it depends on), then the parent.
    ~service_locator() override;

    // This locator's entries in their current order, then up the parent chain; the name and
    // the record flag are not used. Never fails: an unknown key gives an empty reference.
    shared_ptr<service_base> resolve(service_key key, array_const_ref<char> name, bool record) const override;

    // The entry of locator holding key; unless stay_local, also searched up the chain.
    static const entry* find_in_chain(const service_locator* locator, service_key key, bool stay_local);

    // Starts the locator: acquisition in the current order, dependency order by the
    // recorded lookups, then services_started in that order. Does nothing once started.
    // Failures pass with a context note ("Acquiring dependencies", "Starting services");
    // a dependency cycle throws zel::service_circular_dependency_exception. After a failure the
    // locator is not started and a later call repeats the start; a service whose
    // services_started has already returned is never called again.
    void acquire_dependencies();

    bool started() const noexcept { return started_; }
    const array<entry, 0>& entries() const noexcept { return entries_; }
    const shared_ptr<service_locator>& parent() const noexcept { return parent_; }

private:
    friend class service_bundle;
    service_locator(array<entry, 0> entries, shared_ptr<service_locator> parent) noexcept
        : entries_(std::move(entries)), parent_(std::move(parent)) {}

    bool started_ = false;
    array<entry, 0> entries_;
    shared_ptr<service_locator> parent_;
};

}  // namespace zel
