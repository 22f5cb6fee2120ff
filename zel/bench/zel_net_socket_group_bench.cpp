// UDP arrival to the owner's flags-changed callback on a socket group thread, beside libre's `re_main` with
// `udp_listen` sockets (Debian's libre-dev, linked into this benchmark only). For 1, 100 and 1000 sockets on
// 127.0.0.1 one sender thread sends each socket 50 datagrams a second, spread evenly over time, to the group's
// sockets and to libre's in turn, one slice of about a second each. Each datagram carries its send time
// (CLOCK_MONOTONIC); the receiving code reads it and records the latency. The table gives, per socket count,
// the CPU time the receiving thread spent per datagram over its slices (its thread CPU clock), the p50 and
// p99 latencies, and the ratios ours / libre (goal: CPU and p99 at most 1).
//
//     zel_net_socket_group_bench [--seconds=S] [--warmup=S] [--counts=1,100,1000]
//
// The group side does what a real owner does: its callback reads every pending datagram until the socket
// reports would_block. libre reads one datagram per readiness report of its level-triggered epoll set and
// hands it to the receive handler in a buffer of its default receive size, which the group side uses too.

#include <netinet/in.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Posix/zel_net_low_latency_socket_platform.h"
#include "Posix/zel_net_low_latency_socket_platform_group.h"
#include "zel_net_address.h"
#include "zel_net_communicator2_options.h"
#include "zel_net_low_latency_socket.h"
#include "zel_thread.h"

extern "C" {
#include <re.h>
}

namespace {

namespace ll = zel::network::low_latency;
using manager = ll::platform::socket_group_manager;

constexpr int packets_per_second = 50;
constexpr int payload_size = 172;              // an RTP packet carrying 20 ms of G.711
constexpr int receive_size = 8192;             // libre's default receive buffer for a datagram
constexpr int header_size = 12;                // send time (8 bytes) and sequence number (4 bytes)
constexpr std::int64_t drain_ns = 2000000000;  // how long stragglers are waited for after the last send

struct options {
    double seconds = 8;
    double warmup = 0.5;
    std::vector<int> counts{1, 100, 1000};
};

std::int64_t monotonic_ns() noexcept {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

std::int64_t cpu_ns(clockid_t clock) {
    timespec t;
    if (clock_gettime(clock, &t) != 0) throw std::runtime_error("clock_gettime of a thread CPU clock failed");
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

clockid_t current_thread_cpu_clock() {
    clockid_t c;
    if (pthread_getcpuclockid(pthread_self(), &c) != 0) throw std::runtime_error("pthread_getcpuclockid failed");
    return c;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "zel_net_socket_group_bench: %s (%s)\n", what, std::strerror(errno));
    std::exit(1);
}

// What the receiving thread records. `latencies` belongs to that thread while traffic flows; the counter lets
// the sender see when everything arrived.
class recorder {
public:
    explicit recorder(std::size_t expected) { latencies_.reserve(expected); }

    // Datagrams numbered below this are warm-up traffic and not recorded.
    void measure_from(std::uint32_t sequence) { first_measured_.store(sequence, std::memory_order_relaxed); }

    void record(const unsigned char* data, std::size_t size) noexcept {
        const std::int64_t now = monotonic_ns();
        if (size >= header_size) {
            std::int64_t sent;
            std::uint32_t sequence;
            std::memcpy(&sent, data, sizeof sent);
            std::memcpy(&sequence, data + sizeof sent, sizeof sequence);
            if (sequence >= first_measured_.load(std::memory_order_relaxed) &&
                latencies_.size() < latencies_.capacity())
                latencies_.push_back(now - sent);
        }
        received_.fetch_add(1, std::memory_order_release);
    }

    std::uint64_t received() const noexcept { return received_.load(std::memory_order_acquire); }
    std::vector<std::int64_t>& latencies() noexcept { return latencies_; }

private:
    std::vector<std::int64_t> latencies_;
    std::atomic<std::uint32_t> first_measured_{0};
    std::atomic<std::uint64_t> received_{0};
};

// The receiving side of one configuration: its sockets' destinations and the CPU clock of its thread.
class receiver {
public:
    virtual ~receiver() = default;
    const std::vector<sockaddr_in>& destinations() const noexcept { return destinations_; }
    clockid_t cpu_clock() const noexcept { return cpu_clock_; }

protected:
    std::vector<sockaddr_in> destinations_;
    clockid_t cpu_clock_{};
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// ---- ours: one socket group with N datagram sockets ----------------------------------------------------

class group_receiver final : public receiver {
public:
    group_receiver(int count, recorder& rec) : buffer_(receive_size), rec_(rec) {
        const zel::optional<zel::network::address> local(zel::network::address::parse("127.0.0.1", 0, true));
        zel::network::datagram_socket_options o;
        o.protocol = zel::network::datagram_socket_options::protocol_udp;
        sockets_.reserve(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) {
            sockets_.push_back(manager::listen_datagram(group_.group(), &local, o, settings_));
            const ll::endpoints_result r = sockets_.back().endpoints();
            if (sockets_.back().is_null() || !r.local) fail("a group socket could not be bound");
            destinations_.push_back(loopback(r.local->port));
        }
        for (ll::datagram_socket& s : sockets_)
            s.set_flags_changed_callback([this, socket = &s](auto&) { drain(*socket); });
        // Learn the group thread's CPU clock on that thread.
        struct probe final : ll::background_object::holder {
            zel::thread::semaphore done{0};
            clockid_t clock{};
            void construct(const zel::shared_ptr<zel::message::dispatcher>&) override {
                clock = current_thread_cpu_clock();
                pthread_setname_np(pthread_self(), "zel-group");  // tells the threads apart in a profile
                done.release();
            }
            void destroy() override {}
            void abandon() override { done.release(); }
        } p;
        group_.construct_object(p);
        p.done.wait();
        cpu_clock_ = p.clock;
    }

private:
    // As an owner does: reads until the socket has nothing more.
    void drain(const ll::datagram_socket& s) {
        const zel::array_ref<unsigned char> into(buffer_.data(), static_cast<std::int32_t>(buffer_.size()));
        for (;;) {
            const ll::datagram_socket::read_result r = s.read(into);
            if (r.error == ll::datagram_socket::read_error::no_error)
                rec_.record(buffer_.data(), static_cast<std::size_t>(r.size));
            else if (r.error != ll::datagram_socket::read_error::message_too_long)
                return;
        }
    }

    std::vector<unsigned char> buffer_;
    recorder& rec_;
    manager group_;
    manager::settings settings_;
    std::vector<ll::datagram_socket> sockets_;  // released before the group goes
};

// ---- libre: re_main on its own thread with N udp_listen sockets ----------------------------------------

class libre_receiver final : public receiver {
public:
    libre_receiver(int count, recorder& rec) : rec_(rec), stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (stop_ < 0) fail("eventfd");
        zel::thread::semaphore ready(0);
        thread_ = std::thread([this, count, &ready] { run(count, ready); });
        ready.wait();
        if (!setup_error_.empty()) {
            thread_.join();
            std::fprintf(stderr, "zel_net_socket_group_bench: libre: %s\n", setup_error_.c_str());
            std::exit(1);
        }
    }
    ~libre_receiver() override {
        const std::uint64_t one = 1;
        if (write(stop_, &one, sizeof one) != sizeof one) fail("eventfd write");
        thread_.join();
        close(stop_);
    }

private:
    void run(int count, zel::thread::semaphore& ready) {
        pthread_setname_np(pthread_self(), "libre");
        std::vector<udp_sock*> sockets(static_cast<std::size_t>(count), nullptr);
        int err = libre_init();
        // libre indexes its handlers by descriptor number and refuses descriptors beyond its table, which is
        // small by default: make room for every descriptor this process may open.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        if (!err) err = fd_setsize(static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536)));
        if (!err) err = poll_method_set(METHOD_EPOLL);
        for (int k = 0; k < count && !err; ++k) {
            sa local;
            sa_set_str(&local, "127.0.0.1", 0);
            err = udp_listen(&sockets[static_cast<std::size_t>(k)], &local, &libre_receiver::on_datagram, &rec_);
            if (!err) err = udp_local_get(sockets[static_cast<std::size_t>(k)], &local);
            if (!err) destinations_.push_back(loopback(sa_port(&local)));
        }
        if (!err) err = fd_listen(stop_, FD_READ, &libre_receiver::on_stop, this);
        if (err) {
            setup_error_ = std::strerror(err);
        } else {
            cpu_clock_ = current_thread_cpu_clock();
        }
        ready.release();
        if (!err) re_main(nullptr);
        fd_close(stop_);
        for (udp_sock* s : sockets) mem_deref(s);
        libre_close();
    }

    static void on_datagram(const sa*, mbuf* mb, void* arg) {
        static_cast<recorder*>(arg)->record(mbuf_buf(mb), mbuf_get_left(mb));
    }
    static void on_stop(int, void*) { re_cancel(); }

    recorder& rec_;
    int stop_;
    std::string setup_error_;
    std::thread thread_;
};

// ---- the sender --------------------------------------------------------------------------------------------

class sender {
public:
    sender() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) fail("socket");
        const sockaddr_in local = loopback(0);
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) fail("bind");
    }
    ~sender() { close(fd_); }

    std::uint32_t next_sequence() const noexcept { return sequence_; }

    // Sends every destination `packets_per_second` datagrams a second for `seconds`, one after the other in
    // turn and evenly spaced; returns how many were sent.
    std::uint64_t run(const std::vector<sockaddr_in>& to, double seconds) {
        const std::uint64_t rate = static_cast<std::uint64_t>(packets_per_second) * to.size();
        const std::uint64_t total = static_cast<std::uint64_t>(seconds * static_cast<double>(rate));
        unsigned char packet[payload_size] = {};
        const std::int64_t start = monotonic_ns() + 1000000;
        for (std::uint64_t i = 0; i < total; ++i) {
            const std::int64_t due = start + static_cast<std::int64_t>(i * 1000000000 / rate);
            if (due > monotonic_ns()) {
                const timespec t{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
                }
            }
            const sockaddr_in& d = to[i % to.size()];
            const std::int64_t now = monotonic_ns();
            std::memcpy(packet, &now, sizeof now);
            std::memcpy(packet + sizeof now, &sequence_, sizeof sequence_);
            ++sequence_;
            if (sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&d), sizeof d) != payload_size)
                fail("sendto");
        }
        return total;
    }

private:
    int fd_;
    std::uint32_t sequence_ = 0;
};

// Waits until `count` datagrams arrived, or until the drain time passed.
void wait_for(const recorder& rec, std::uint64_t count) {
    const std::int64_t give_up = monotonic_ns() + drain_ns;
    while (rec.received() < count && monotonic_ns() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct figures {
    double cpu_ns_per_datagram = 0;
    double p50_us = 0;
    double p99_us = 0;
    std::uint64_t sent = 0;
    std::uint64_t lost = 0;
};

double percentile_us(std::vector<std::int64_t>& v, double p) {
    if (v.empty()) return 0;
    const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return static_cast<double>(v[k]) / 1000.0;
}

// One side of a comparison: its receiver and what its measured slices sent, received and cost.
struct side {
    recorder& rec;
    const receiver& in;
    std::uint64_t sent = 0;
    std::uint64_t got = 0;
    std::int64_t cpu = 0;

    // Sends one slice of traffic to this side and adds up what it cost the receiving thread.
    void run_slice(sender& out, double seconds) {
        const std::uint64_t before = rec.received();
        const std::int64_t cpu_start = cpu_ns(in.cpu_clock());
        const std::uint64_t n = out.run(in.destinations(), seconds);
        wait_for(rec, before + n);
        cpu += cpu_ns(in.cpu_clock()) - cpu_start;
        sent += n;
        got += rec.received() - before;
    }

    figures summary() {
        figures f;
        f.sent = sent;
        f.lost = sent > got ? sent - got : 0;
        f.cpu_ns_per_datagram = got ? static_cast<double>(cpu) / static_cast<double>(got) : 0;
        f.p50_us = percentile_us(rec.latencies(), 0.50);
        f.p99_us = percentile_us(rec.latencies(), 0.99);
        return f;
    }
};

// Both sides' sockets exist together; the measured time is cut into slices of about a second that go to one
// side and then the other, the order turning each slice, so that both meet the same load of the machine.
std::pair<figures, figures> measure(int count, const options& opt) {
    const std::uint64_t expected = static_cast<std::uint64_t>(opt.seconds * packets_per_second * count) + 1;
    recorder ours_rec(expected), libre_rec(expected);
    sender out;
    const group_receiver ours_in(count, ours_rec);
    const libre_receiver libre_in(count, libre_rec);
    side ours{ours_rec, ours_in}, libre{libre_rec, libre_in};
    // Warm-up traffic reaches every socket before measuring starts.
    for (side* s : {&ours, &libre}) {
        const std::uint64_t warm = out.run(s->in.destinations(), std::max(opt.warmup, 1.0 / packets_per_second));
        wait_for(s->rec, warm);
    }
    ours_rec.measure_from(out.next_sequence());
    libre_rec.measure_from(out.next_sequence());
    const int slices = std::max(1, static_cast<int>(std::ceil(opt.seconds)));
    const double slice = opt.seconds / slices;
    for (int k = 0; k < slices; ++k) {
        side& first = k % 2 == 0 ? ours : libre;
        side& second = k % 2 == 0 ? libre : ours;
        first.run_slice(out, slice);
        second.run_slice(out, slice);
    }
    return {ours.summary(), libre.summary()};
}

bool parse(int argc, char** argv, options& o) {
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        auto value = [&a](const char* name) -> const char* {
            const std::size_t n = std::strlen(name);
            return a.compare(0, n, name) == 0 ? a.c_str() + n : nullptr;
        };
        if (const char* v = value("--seconds=")) {
            o.seconds = std::atof(v);
        } else if (const char* w = value("--warmup=")) {
            o.warmup = std::atof(w);
        } else if (const char* c = value("--counts=")) {
            o.counts.clear();
            for (const char* p = c; *p;) {
                char* end;
                const long n = std::strtol(p, &end, 10);
                if (end == p || n <= 0) return false;
                o.counts.push_back(static_cast<int>(n));
                p = *end == ',' ? end + 1 : end;
                if (*end != ',' && *end != '\0') return false;
            }
        } else {
            return false;
        }
    }
    return o.seconds > 0 && o.warmup >= 0 && !o.counts.empty();
}

void raise_file_limit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

double ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; }

}  // namespace

int main(int argc, char** argv) {
    options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr, "usage: %s [--seconds=S] [--warmup=S] [--counts=1,100,1000]\n", argv[0]);
        return 2;
    }
    raise_file_limit();
    // The sender wakes every 20 us at 1000 sockets; the default timer slack of 50 us would bunch its sends.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

    std::printf("UDP arrival to callback, %d datagrams/s per socket of %d bytes, %.1f s measured per run\n\n",
                packets_per_second, payload_size, opt.seconds);
    std::printf("%8s  %-6s %12s %10s %10s %10s %6s\n", "sockets", "", "CPU ns/dgram", "p50 us", "p99 us", "datagrams",
                "lost");
    struct row {
        int count;
        figures ours, libre;
    };
    std::vector<row> rows;
    for (int count : opt.counts) {
        const auto [ours, libre] = measure(count, opt);
        row r{count, ours, libre};
        std::printf("%8d  %-6s %12.0f %10.1f %10.1f %10llu %6llu\n", count, "zel", r.ours.cpu_ns_per_datagram,
                    r.ours.p50_us, r.ours.p99_us, static_cast<unsigned long long>(r.ours.sent),
                    static_cast<unsigned long long>(r.ours.lost));
        std::printf("%8s  %-6s %12.0f %10.1f %10.1f %10llu %6llu\n", "", "libre", r.libre.cpu_ns_per_datagram,
                    r.libre.p50_us, r.libre.p99_us, static_cast<unsigned long long>(r.libre.sent),
                    static_cast<unsigned long long>(r.libre.lost));
        std::fflush(stdout);
        rows.push_back(r);
    }
    std::printf("\nRatios zel / libre (goal: CPU and p99 at most 1)\n");
    std::printf("%8s %8s %8s %8s\n", "sockets", "CPU", "p50", "p99");
    for (const row& r : rows)
        std::printf("%8d %8.2f %8.2f %8.2f\n", r.count, ratio(r.ours.cpu_ns_per_datagram, r.libre.cpu_ns_per_datagram),
                    ratio(r.ours.p50_us, r.libre.p50_us), ratio(r.ours.p99_us, r.libre.p99_us));
    return 0;
}
