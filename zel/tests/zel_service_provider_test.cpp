#include "zel_service_provider.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace locator_test {

struct ia : virtual zel::service_base {};
struct ib : virtual zel::service_base {};
struct ic : virtual zel::service_base {};
struct id : virtual zel::service_base {};
struct unregistered : virtual zel::service_base {};

using journal = std::vector<std::string>;
using acquire_fn = std::function<void(const zel::service_resolver&)>;

// Writes what happens to it into a journal; optionally looks services up or fails.
template <typename... Interfaces>
class recording : public Interfaces... {
public:
    recording(journal* j, std::string name, acquire_fn acquire = {}, int* start_failures = nullptr)
        : journal_(j), name_(std::move(name)), acquire_(std::move(acquire)), start_failures_(start_failures) {
        journal_->push_back("make " + name_);
    }
    ~recording() override { journal_->push_back("release " + name_); }

protected:
    void acquire_dependencies(const zel::service_resolver* resolver) override {
        journal_->push_back("acquire " + name_);
        if (acquire_) acquire_(*resolver);
    }
    void services_started() override {
        if (start_failures_ != nullptr && *start_failures_ > 0) {
            --*start_failures_;
            journal_->push_back("fail " + name_);
            zel::throw_exception(zel::runtime_exception("cannot start"));
        }
        journal_->push_back("start " + name_);
    }

private:
    journal* journal_;
    std::string name_;
    acquire_fn acquire_;
    int* start_failures_;
};

struct alpha final : recording<ia, ib> {
    using recording::recording;
};
struct alpha2 final : recording<ia, ib> {
    using recording::recording;
};
struct beta final : recording<ib, ic> {
    using recording::recording;
};
struct gamma final : recording<ic> {
    using recording::recording;
};
struct delta final : recording<id> {
    using recording::recording;
};
struct both final : recording<ia, ic> {
    using recording::recording;
};

// Keeps what it looks up weakly, as services do.
template <typename T>
acquire_fn need(std::shared_ptr<zel::weak_ptr<T>> keep = nullptr) {
    return [keep](const zel::service_resolver& r) {
        zel::shared_ptr<T> found = r.get<T>();
        if (keep) *keep = zel::weak_ptr<T>(found);
    };
}

template <typename E>
std::string text_of(const E& e) {
    zel::string s = e.describe();
    return std::string(s.data(), static_cast<size_t>(s.size()));
}

std::vector<std::string> only(const journal& j, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& e : j)
        if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
    return out;
}

using strings = std::vector<std::string>;

TEST(ServiceBundle, RegistrationRule) {
    journal j;
    zel::service_bundle bundle;
    bundle.emplace<ia, ib, alpha>(&j, "A");
    bundle.emplace<ia, ib, alpha2>(&j, "same interfaces");
    bundle.emplace<ib, beta>(&j, "subset");
    bundle.emplace<alpha>(&j, "no interfaces");
    EXPECT_EQ(bundle.size(), 1);
    try {
        bundle.emplace<ib, ic, beta>(&j, "partly taken");
        FAIL() << "nothing thrown";
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), "Service locator_test::beta already registered under different interfaces");
        EXPECT_EQ(e.where().file_name(), "zel_service_provider.cpp");
    }
    EXPECT_EQ(bundle.size(), 1);
    bundle.emplace<ic, gamma>(&j, "C");
    bundle.emplace<ia, ic, both>(&j, "spread over two");
    EXPECT_EQ(bundle.size(), 2);
    EXPECT_EQ(bundle[1].name, "locator_test::gamma");

    auto locator = bundle.create_locator({});
    EXPECT_EQ(bundle.size(), 0);
    EXPECT_EQ(j, (strings{"make A", "make C"}));
    EXPECT_TRUE(locator->get<ib>());
    EXPECT_EQ(locator->get<ia>().get(), static_cast<ia*>(dynamic_cast<alpha*>(locator->get<ib>().get())));
    EXPECT_FALSE(locator->get<id>());
    EXPECT_FALSE(locator->get<unregistered>());
}

TEST(ServiceLocator, WithoutDependenciesStartsInReverseAndReleasesInRegistrationOrder) {
    journal j;
    {
        zel::service_bundle bundle;
        bundle.emplace<ia, alpha>(&j, "A");
        bundle.emplace<ib, beta>(&j, "B");
        bundle.emplace<ic, gamma>(&j, "C");
        auto locator = bundle.create_locator({});
        EXPECT_FALSE(locator->started());
        locator->acquire_dependencies();
        EXPECT_TRUE(locator->started());
        locator->acquire_dependencies();
        EXPECT_EQ(only(j, "acquire "), (strings{"A", "B", "C"}));
        EXPECT_EQ(only(j, "start "), (strings{"C", "B", "A"}));
    }
    EXPECT_EQ(only(j, "release "), (strings{"A", "B", "C"}));
}

TEST(ServiceLocator, StartsDependenciesFirstAndReleasesDependentsFirst) {
    journal j;
    auto a_needs_c = std::make_shared<zel::weak_ptr<ic>>();
    {
        zel::service_bundle bundle;
        bundle.emplace<ia, alpha>(&j, "A", need<ic>(a_needs_c));
        bundle.emplace<ib, beta>(&j, "B");
        bundle.emplace<ic, gamma>(&j, "C");
        bundle.emplace<id, delta>(&j, "D", need<ib>());
        auto locator = bundle.create_locator({});
        locator->acquire_dependencies();
        EXPECT_EQ(only(j, "start "), (strings{"B", "C", "D", "A"}));
        EXPECT_FALSE(a_needs_c->expired());
        EXPECT_EQ(locator->entries()[3].dependencies.size(), 1);
    }
    EXPECT_EQ(only(j, "release "), (strings{"A", "D", "C", "B"}));
    EXPECT_TRUE(a_needs_c->expired());
}

TEST(ServiceLocator, StartFailuresCarryTheirMessageAndNote) {
    struct {
        std::function<void(zel::service_bundle&, journal&)> fill;
        std::string message;
        std::string note;
    } cases[] = {
        {[](zel::service_bundle& b, journal& j) { b.emplace<ia, alpha>(&j, "A", need<unregistered>()); },
         "Service locator_test::unregistered not found", "Acquiring dependencies"},
        {[](zel::service_bundle& b, journal& j) { b.emplace<ic, gamma>(&j, "C", need<ic>()); },
         "Cycle detected between services: locator_test::gamma -> locator_test::gamma", ""},
        {[](zel::service_bundle& b, journal& j) {
             b.emplace<id, delta>(&j, "D");
             b.emplace<ia, alpha>(&j, "A", need<ic>());
             b.emplace<ic, gamma>(&j, "C", need<ia>());
         },
         "Cycle detected between services: locator_test::alpha -> locator_test::gamma -> locator_test::alpha", ""},
    };
    for (const auto& c : cases) {
        journal j;
        zel::service_bundle bundle;
        c.fill(bundle, j);
        auto locator = bundle.create_locator({});
        try {
            locator->acquire_dependencies();
            ADD_FAILURE() << "nothing thrown for " << c.message;
        } catch (const zel::general_exception& e) {
            EXPECT_EQ(e.message(), c.message.c_str());
            EXPECT_EQ(e.where().file_name(), "zel_service_provider.cpp");
            if (c.note.empty()) {
                EXPECT_EQ(e.context(), nullptr);
            } else {
                ASSERT_NE(e.context(), nullptr);
                EXPECT_EQ(e.context()->first.text, c.note.c_str());
            }
        }
        EXPECT_FALSE(locator->started());
        EXPECT_TRUE(only(j, "start ").empty());
    }
}

TEST(ServiceLocator, RetryAfterAStartFailureNeverStartsAServiceTwice) {
    journal j;
    int failures = 1;
    zel::service_bundle bundle;
    bundle.emplace<ia, alpha>(&j, "A", acquire_fn{}, &failures);
    bundle.emplace<ib, beta>(&j, "B");
    auto locator = bundle.create_locator({});
    try {
        locator->acquire_dependencies();
        FAIL() << "nothing thrown";
    } catch (const zel::runtime_exception& e) {
        EXPECT_EQ(text_of(e).find("cannot start ["), 0u);
        EXPECT_NE(text_of(e).find("\n.. while Starting services [zel_service_provider.cpp:"), std::string::npos);
    }
    EXPECT_FALSE(locator->started());
    locator->acquire_dependencies();
    EXPECT_TRUE(locator->started());
    EXPECT_EQ(only(j, "start "), (strings{"B", "A"}));
    EXPECT_EQ(only(j, "fail "), (strings{"A"}));
    EXPECT_EQ(only(j, "acquire "), (strings{"A", "B", "B", "A"}));
}

TEST(ServiceLocator, ChildSeesParentServicesWithoutEdges) {
    journal j;
    zel::service_bundle parent_bundle;
    parent_bundle.emplace<ia, alpha>(&j, "A");
    zel::shared_ptr<zel::service_locator> parent(parent_bundle.create_locator({}).release());
    parent->acquire_dependencies();

    zel::service_bundle child_bundle;
    child_bundle.emplace<ic, gamma>(&j, "C", need<ia>());
    child_bundle.emplace<id, delta>(&j, "D");
    auto child = child_bundle.create_locator(parent);
    child->acquire_dependencies();
    EXPECT_EQ(only(j, "start "), (strings{"A", "D", "C"}));
    EXPECT_TRUE(child->get<ia>());
    EXPECT_FALSE(parent->get<ic>());
    EXPECT_EQ(child->parent().get(), parent.get());

    // Registering an interface of the chain again fails; what was made is released.
    j.clear();
    zel::service_bundle again;
    again.emplace<ib, beta>(&j, "B2");
    again.emplace<ic, gamma>(&j, "C2");
    again.emplace<ia, alpha>(&j, "A2");
    zel::shared_ptr<zel::service_locator> shared_child(child.release());
    try {
        again.create_locator(shared_child);
        FAIL() << "nothing thrown";
    } catch (const zel::general_exception& e) {
        EXPECT_EQ(e.message(), "Service locator_test::gamma already registered to a chained locator");
    }
    EXPECT_EQ(j, (strings{"make B2", "release B2"}));
    EXPECT_EQ(again.size(), 2);
    EXPECT_EQ(again[0].name, "locator_test::gamma");
}

TEST(ServiceLocator, ThrowingFactoryReleasesWhatWasMade) {
    journal j;
    zel::service_bundle bundle;
    bundle.emplace<ia, alpha>(&j, "A");
    bundle.add(zel::array<zel::service_key>{zel::service_key::of<ib>()},
               zel::service_bundle::factory([]() -> zel::shared_ptr<zel::service_base> {
                   zel::throw_exception(zel::io_exception("no device"));
               }),
               "failing");
    bundle.emplace<ic, gamma>(&j, "C");
    EXPECT_THROW(bundle.create_locator({}), zel::io_exception);
    EXPECT_EQ(j, (strings{"make A", "release A"}));
    ASSERT_EQ(bundle.size(), 1);
    auto locator = bundle.create_locator({});
    EXPECT_TRUE(locator->get<ic>());
}

TEST(ServiceLocator, EmptyBundleGivesALocatorThatOnlyStarts) {
    zel::service_bundle bundle;
    auto locator = bundle.create_locator({});
    EXPECT_EQ(locator->entries().size(), 0);
    locator->acquire_dependencies();
    EXPECT_TRUE(locator->started());
}

}  // namespace locator_test
