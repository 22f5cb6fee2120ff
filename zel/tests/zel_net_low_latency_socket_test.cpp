#include "zel_net_low_latency_socket.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/incident_collector.h"
#include "zel_format.h"
#include "zel_msg_loop.h"

namespace {

namespace ll = zel::network::low_latency;
using ll::datagram_socket;
using ll::datagram_socket_flags;
using ll::stream_socket;
using ll::stream_socket_flags;

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }
std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

template <typename F>
std::string flags_text(F word) {
    zel::string out;
    ll::append_flags_text(out, word);
    return str(out);
}

// A thread that runs queued jobs in order, standing in for a socket's own thread.
class job_thread {
public:
    job_thread() : thread_([this] { run(); }) {}
    ~job_thread() {
        post(nullptr);
        thread_.join();
    }
    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> l(mutex_);
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> l(mutex_);
                ready_.wait(l, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (!job) return;
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::thread thread_;
};

// A stream socket implementation that reports a given flag word, keeps the callback it is given and hands
// background objects to its thread (or runs them inline without one).
struct fake_stream {
    static constexpr zel::uuid id{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

    stream_socket_flags word = stream_socket_flags::read_would_block;
    ll::flags_changed_callback* installed = nullptr;  // where the callback goes
    job_thread* thread = nullptr;

    void* query_interface(const zel::uuid& i) { return i == id ? this : nullptr; }
    stream_socket_flags flags() { return word; }
    stream_socket::transfer_result read(zel::array_ref<unsigned char>) {
        return {0, stream_socket::transfer_error::would_block};
    }
    stream_socket::transfer_result write(zel::array_const_ref<unsigned char> d) { return {d.size(), {}}; }
    stream_socket_flags finish_write() { return word |= stream_socket_flags::write_finished; }
    stream_socket_flags set_flags_changed_callback(ll::flags_changed_callback&& c) {
        if (installed != nullptr) *installed = std::move(c);
        return word;
    }
    void set_would_block(stream_socket_flags mask) {
        word |= mask & (stream_socket_flags::read_would_block | stream_socket_flags::write_would_block);
    }
    ll::endpoints_result endpoints() { return {}; }
    void get_errors(zel::error_stack&) {}
    void fail(zel::error_stack&&) { word |= stream_socket_flags::error; }
    void post_flags_changed() {}
    void construct_object(ll::background_object::holder& h) {
        if (thread == nullptr) {
            h.destroy_request = [](ll::background_object::holder& x) { x.destroy(); };
            h.construct(nullptr);
            return;
        }
        job_thread* t = thread;
        h.destroy_request = [t](ll::background_object::holder& x) { t->post([&x] { x.destroy(); }); };
        t->post([&h] { h.construct(nullptr); });
    }
    void add_traffic_meter(const zel::shared_ptr<ll::traffic_meter>&) {}
    void remove_traffic_meter(const zel::shared_ptr<ll::traffic_meter>&) {}
};

void pump() {
    while (zel::message_loop::run_slice()) {
    }
}

}  // namespace

TEST(LowLatencyFlags, PrintTheirWordAndNames) {
    struct row {
        uint32_t word;
        const char* stream;
        const char* datagram;
    };
    const row rows[] = {
        {0, "0x00000000", "0x00000000"},
        {0x40, "0x00000040:error", "0x00000040:error"},
        {0x43, "0x00000043:read_would_block,write_would_block,error",
         "0x00000043:read_would_block,write_would_block,error"},
        {0x0C, "0x0000000C:read_finished,write_finished", "0x0000000C"},
        {0x80000000, "0x80000000:custom_flags", "0x80000000:custom_flags"},
        {0x04000031, "0x04000031:read_would_block,finishing_write,posted_flags_changed,custom_flags",
         "0x04000031:read_would_block,posted_flags_changed,custom_flags"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(flags_text(static_cast<stream_socket_flags>(r.word)), r.stream);
        EXPECT_EQ(flags_text(static_cast<datagram_socket_flags>(r.word)), r.datagram);
    }
    EXPECT_TRUE(ll::any(stream_socket_flags::error | stream_socket_flags::read_finished, stream_socket_flags::error));
    EXPECT_EQ(ll::public_part(static_cast<stream_socket_flags>(0x84000043)), static_cast<stream_socket_flags>(0x43));
}

TEST(LowLatencyResults, NameTheirCodes) {
    EXPECT_EQ(str(ll::error_name(datagram_socket::write_error::host_unreachable)), "host_unreachable");
    EXPECT_EQ(str(ll::error_name(datagram_socket::write_error::network_unreachable)), "network_unreachable");
    EXPECT_EQ(str(ll::error_name(static_cast<ll::endpoints_error>(2))), "!!!");
    EXPECT_EQ(str(ll::error_name(static_cast<ll::endpoints_error>(-1))), "!!!");
    EXPECT_EQ(str(ll::error_name(datagram_socket::read_error::message_too_long)), "message_too_long");
    EXPECT_EQ(str(ll::error_name(stream_socket::transfer_error::finished)), "finished");
    EXPECT_EQ(str(ll::error_name(static_cast<stream_socket::transfer_error>(4))), "!!!");
    EXPECT_EQ(str(ll::error_name(stream_socket::listener::accept_error::would_block)), "would_block");
    zel::string out;
    zel::format::format(out, "%{} %{}", stream_socket::transfer_error::would_block, stream_socket_flags::error);
    EXPECT_EQ(str(out), "would_block 0x00000040:error");
}

TEST(LowLatencySockets, NullSocketsAnswerNeutrallyAndReportTheMisuse) {
    const stream_socket s;
    EXPECT_EQ(s.flags(), stream_socket_flags::error);
    EXPECT_EQ(s.finish_write(), stream_socket_flags::error);
    int calls = 0;
    EXPECT_EQ(s.set_flags_changed_callback([&calls](const ll::flags_changed_parameters&) { ++calls; }),
              stream_socket_flags::error);
    unsigned char buffer[4];
    EXPECT_EQ(s.read(zel::array_ref<unsigned char>(buffer, 4)).error, stream_socket::transfer_error::general);
    EXPECT_EQ(s.write(zel::array_const_ref<unsigned char>(buffer, 4)).size, 0);
    const ll::endpoints_result e = s.endpoints();
    EXPECT_FALSE(e.local.has_value());
    EXPECT_FALSE(e.remote.has_value());
    EXPECT_EQ(e.error, ll::endpoints_error::general);
    EXPECT_EQ(s.query_interface(fake_stream::id), nullptr);
    s.set_would_block(stream_socket_flags::write_would_block);
    s.fail(zel::error_stack());
    s.post_flags_changed();
    EXPECT_EQ(s.flags(), stream_socket_flags::error);

    zel::error_stack errors;
    s.get_errors(errors);
    const datagram_socket d;
    EXPECT_EQ(d.flags(), datagram_socket_flags::error);
    EXPECT_EQ(d.write(zel::array_const_ref<unsigned char>(buffer, 4)).error, datagram_socket::write_error::general);
    d.get_errors(errors);
    const stream_socket::listener l;
    EXPECT_EQ(l.accept().error, stream_socket::listener::accept_error::general);
    EXPECT_TRUE(l.accept().socket.is_null());
    EXPECT_EQ(l.endpoint().error, ll::endpoints_error::general);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0].code, zel::generic_error::precondition_violation);
    EXPECT_EQ(errors[0].domain, &zel::generic_error::domain());
    EXPECT_EQ(str(errors[0].note), "Usage of null stream socket object.");
    EXPECT_EQ(str(errors[1].note), "Usage of null datagram socket object.");
    EXPECT_EQ(calls, 0);
}

TEST(LowLatencySockets, ModelsForwardToTheirImplementation) {
    stream_socket s = stream_socket::make<fake_stream>();
    auto* impl = static_cast<fake_stream*>(s.query_interface(fake_stream::id));
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(s.query_interface(zel::uuid{}), nullptr);
    EXPECT_EQ(s.flags(), stream_socket_flags::read_would_block);
    s.set_would_block(stream_socket_flags::write_would_block | stream_socket_flags::error);
    EXPECT_EQ(s.flags(), stream_socket_flags::read_would_block | stream_socket_flags::write_would_block);
    unsigned char data[3] = {};
    EXPECT_EQ(s.write(zel::array_const_ref<unsigned char>(data, 3)).size, 3);
    // Overwriting a value deletes the implementation it held.
    s = stream_socket();
    EXPECT_TRUE(s.is_null());
}

class SimpleFlagsChanged : public ::testing::Test {
protected:
    zel::message_loop::instance loop;
};

TEST_F(SimpleFlagsChanged, PostsAtOnceUnlessBothDirectionsWouldBlock) {
    struct row {
        uint32_t word;
        int immediate;
    };
    // A connecting stream (3) is left alone; anything else is looked at immediately, custom bits aside.
    const row rows[] = {{0x3, 0}, {0x04000003, 0}, {0x1, 1}, {0x0, 1}, {0x43, 1}, {0x7, 1}};
    for (const row& r : rows) {
        ll::flags_changed_callback installed;
        stream_socket s = stream_socket::make<fake_stream>();
        auto* impl = static_cast<fake_stream*>(s.query_interface(fake_stream::id));
        impl->word = static_cast<stream_socket_flags>(r.word);
        impl->installed = &installed;
        int calls = 0;
        auto h = ll::simple_flags_changed::notify_flags_changed(s, nullptr, [&calls] { ++calls; });
        EXPECT_TRUE(static_cast<bool>(installed));
        pump();
        EXPECT_EQ(calls, r.immediate) << std::hex << r.word;

        // Every invocation posts one message; nothing is merged.
        installed(ll::flags_changed_parameters{});
        installed(ll::flags_changed_parameters{});
        pump();
        EXPECT_EQ(calls, r.immediate + 2);
    }
}

TEST_F(SimpleFlagsChanged, ReleasedHandleSilencesQueuedAndLaterNotifications) {
    ll::flags_changed_callback installed;
    int calls = 0;
    auto h = ll::simple_flags_changed::hidden::notify_flags_changed(
        &installed,
        [](void* target, ll::flags_changed_callback&& c) {
            *static_cast<ll::flags_changed_callback*>(target) = std::move(c);
            return datagram_socket_flags::read_would_block;
        },
        nullptr, [&calls] { ++calls; });
    // A new datagram socket (public flags 1) gets one immediate notification.
    pump();
    EXPECT_EQ(calls, 1);
    installed(ll::flags_changed_parameters{});
    installed(ll::flags_changed_parameters{});
    h.reset();
    pump();
    EXPECT_EQ(calls, 1);
    // The callback still installed in the socket posts, and its messages find the handle released.
    installed(ll::flags_changed_parameters{});
    installed = nullptr;
    pump();
    EXPECT_EQ(calls, 1);
}

TEST_F(SimpleFlagsChanged, NullSocketGetsOneNotificationShowingTheError) {
    stream_socket s;
    stream_socket_flags seen = stream_socket_flags::none;
    auto h = ll::simple_flags_changed::notify_flags_changed(s, nullptr, [&] { seen = s.flags(); });
    pump();
    EXPECT_EQ(seen, stream_socket_flags::error);
    zel::error_stack errors;
    s.get_errors(errors);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(str(errors[0].note), "Usage of null stream socket object.");
}

TEST_F(SimpleFlagsChanged, CallbackFromAnotherThreadRunsTheHandlerOnTheOwnersLoop) {
    ll::flags_changed_callback installed;
    stream_socket s = stream_socket::make<fake_stream>();
    auto* impl = static_cast<fake_stream*>(s.query_interface(fake_stream::id));
    impl->word = stream_socket_flags::read_would_block | stream_socket_flags::write_would_block;
    impl->installed = &installed;
    const std::thread::id owner = std::this_thread::get_id();
    int calls = 0;
    bool on_owner = true;
    auto h = ll::simple_flags_changed::notify_flags_changed(s, nullptr, [&] {
        ++calls;
        on_owner = on_owner && std::this_thread::get_id() == owner;
    });
    std::thread t([&installed] {
        for (int i = 0; i < 3; ++i) installed(ll::flags_changed_parameters{});
    });
    t.join();
    EXPECT_TRUE(zel::message_loop::run_until([&] { return calls == 3; }, 5000));
    EXPECT_TRUE(on_owner);
}

namespace {

struct built_object {
    explicit built_object(std::thread::id* destroyed_on) : destroyed_on_(destroyed_on) {}
    ~built_object() { *destroyed_on_ = std::this_thread::get_id(); }
    std::thread::id built_on = std::this_thread::get_id();
    std::thread::id* destroyed_on_;
};

using owner_type = ll::background_object::owner<built_object>;

}  // namespace

TEST(BackgroundObject, IsBuiltAndDestroyedOnTheSocketsThread) {
    job_thread socket_thread;
    stream_socket s = stream_socket::make<fake_stream>();
    static_cast<fake_stream*>(s.query_interface(fake_stream::id))->thread = &socket_thread;
    std::thread::id destroyed_on;
    owner_type::factory make = [&destroyed_on](owner_type::storage_type& storage,
                                               const zel::shared_ptr<zel::message::dispatcher>&) {
        return new (storage.data()) built_object(&destroyed_on);
    };
    {
        owner_type o(s, make);
        ASSERT_NE(o.object(), nullptr);
        EXPECT_EQ(o.object()->built_on, socket_thread.id());
    }
    EXPECT_EQ(destroyed_on, socket_thread.id());
}

TEST(BackgroundObject, ThrowingFactoryLeavesNoObjectAndNoDeadlock) {
    job_thread socket_thread;
    stream_socket s = stream_socket::make<fake_stream>();
    static_cast<fake_stream*>(s.query_interface(fake_stream::id))->thread = &socket_thread;
    owner_type::factory make = [](owner_type::storage_type&,
                                  const zel::shared_ptr<zel::message::dispatcher>&) -> built_object* {
        zel::throw_general_exception("no engine");
    };
    owner_type o(s, make);
    EXPECT_EQ(o.object(), nullptr);
}

TEST(BackgroundObject, OwnerOnTheSocketsThreadAndOnANullSocketDoesNotBlock) {
    std::thread::id destroyed_on;
    owner_type::factory make = [&destroyed_on](owner_type::storage_type& storage,
                                               const zel::shared_ptr<zel::message::dispatcher>&) {
        return new (storage.data()) built_object(&destroyed_on);
    };
    {
        stream_socket inline_socket = stream_socket::make<fake_stream>();  // runs the holder at once
        owner_type o(inline_socket, make);
        ASSERT_NE(o.object(), nullptr);
    }
    EXPECT_EQ(destroyed_on, std::this_thread::get_id());

    const stream_socket null_socket;
    owner_type none(null_socket, make);
    EXPECT_EQ(none.object(), nullptr);
}

TEST(BackgroundObject, AbandonedHandOverCompletesWithoutTheThread) {
    // A socket whose thread is gone completes the hand-over on the caller: no object is built, and an
    // object built earlier is destroyed where the owner lets go of it.
    struct dead_thread_stream : fake_stream {
        void construct_object(ll::background_object::holder& h) {
            h.destroy_request = [](ll::background_object::holder& x) { x.abandon(); };
            h.abandon();
        }
    };
    stream_socket s = stream_socket::make<dead_thread_stream>();
    int built = 0;
    owner_type::factory make = [&built](owner_type::storage_type&,
                                        const zel::shared_ptr<zel::message::dispatcher>&) -> built_object* {
        ++built;
        return nullptr;
    };
    {
        owner_type o(s, make);
        EXPECT_EQ(o.object(), nullptr);
    }
    EXPECT_EQ(built, 0);
}

TEST(BackgroundObject, LogsEachStepWithTheThreadId) {
    zel::message_loop::instance loop;
    zel::test::incident_collector log;
    std::thread::id destroyed_on;
    owner_type::factory make = [&destroyed_on](owner_type::storage_type& storage,
                                               const zel::shared_ptr<zel::message::dispatcher>&) {
        return new (storage.data()) built_object(&destroyed_on);
    };
    {
        stream_socket inline_socket = stream_socket::make<fake_stream>();
        owner_type o(inline_socket, make);
    }
    pump();
    const char* sentences[] = {"Calling ctor.",
                               "Signaling ctor finished.",
                               "Signaled ctor finished.",
                               "Waiting for ctor.",
                               "Finished waiting for ctor.",
                               "Calling dtor.",
                               "Signaling dtor finished.",
                               "Signaled dtor finished.",
                               "Waiting for dtor.",
                               "Finished waiting for dtor."};
    ASSERT_EQ(log.received.size(), std::size(sentences));
    for (size_t i = 0; i < std::size(sentences); ++i) {
        const zel::incident::entry& e = *log.received[i];
        EXPECT_EQ(e.level, zel::incident::level_debug);
        EXPECT_EQ(str(e.message), std::string("zel::network::low_latency::background_object\n") + sentences[i]);
        const auto* id = e.details.find("Thread Id");
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(std::string(id->value), std::to_string(zel::thread::current_id()));
    }
}
