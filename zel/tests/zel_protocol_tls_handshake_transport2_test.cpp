#include "zel_protocol_tls_handshake_transport2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/crypto_test_support.h"
#include "support/zel_test_loop.h"
#include "zel_bytes.h"

namespace zel::protocol::tls::handshake::transport2 {
namespace {

// A handshake message in TLS form: type, 24-bit length, then `body_length` bytes counting up from `seed`.
zel::byte_array message(uint8_t type, int32_t body_length, uint8_t seed = 0) {
    zel::byte_array m;
    m.push_back(type);
    zel::bytes::append_be(m, static_cast<uint32_t>(body_length), 3);
    for (int32_t i = 0; i < body_length; ++i) m.push_back(static_cast<unsigned char>(seed + i));
    return m;
}

handshake_message_entry entry(uint8_t content, zel::byte_array bytes, int32_t epoch = 0, uint16_t seq = 0) {
    handshake_message_entry e;
    e.epoch = epoch;
    e.message_seq = seq;
    e.content_type = content;
    e.bytes = std::move(bytes);
    return e;
}

record make_record(uint8_t content, zel::byte_array fragment, int32_t epoch = 0) {
    record r;
    r.epoch = epoch;
    r.content_type = content;
    r.fragment = std::move(fragment);
    return r;
}

// A DTLS fragment of `whole` (a message in TLS form) with its 12-byte header.
zel::byte_array dtls_fragment(const zel::byte_array& whole, uint16_t seq, int32_t offset, int32_t length) {
    zel::byte_array f;
    f.push_back(whole[0]);
    f.append(whole.data() + 1, 3);
    zel::bytes::append_be(f, seq, 2);
    zel::bytes::append_be(f, static_cast<uint32_t>(offset), 3);
    zel::bytes::append_be(f, static_cast<uint32_t>(length), 3);
    f.append(whole.data() + 4 + offset, length);
    return f;
}

zel::byte_array dtls_whole(const zel::byte_array& whole, uint16_t seq) {
    return dtls_fragment(whole, seq, 0, whole.size() - 4);
}

const zel::byte_array ccs_byte{1};

// Describes a group as "22:2 20 22:20" (content type, and the handshake type of handshake entries).
std::string shape(const flight& g) {
    std::string s;
    for (int32_t i = 0; i < g.size; ++i) {
        if (!s.empty()) s += ' ';
        s += std::to_string(g.entries[i].content_type);
        if (g.entries[i].content_type == 22) s += ':' + std::to_string(g.entries[i].bytes[0]);
    }
    return s;
}

// The owner's side of a channel: the state machine's group inbox and the record layer's outgoing inbox.
struct harness {
    harness(int32_t role, int32_t datagram) : c(role, datagram, zel::message::source()) {
        c.groups = &groups;
        c.record_writes = &writes;
        groups.set_callback([this] { ++group_notifications; });
    }

    void receive(record r) {
        c.incoming_records.push(std::move(r));
        c.incoming_records.notify();
    }
    void send(flight f) {
        c.outgoing_flights.push(std::move(f));
        c.outgoing_flights.notify();
    }
    std::vector<std::string> taken_groups() {
        std::vector<std::string> out;
        while (!groups.empty()) out.push_back(shape(groups.take()));
        return out;
    }
    std::vector<record> taken_writes() {
        std::vector<record> out;
        while (!writes.empty()) out.push_back(writes.take());
        return out;
    }

    zel::inbox<flight> groups;
    zel::inbox<record> writes;
    int group_notifications = 0;
    channel c;
};

flight make_flight(std::initializer_list<handshake_message_entry> entries) {
    flight f;
    for (const auto& e : entries) f.push_back(e);
    return f;
}

using V = std::vector<std::string>;

TEST(TlsHandshakeGrouping, GroupsByRole) {
    struct row {
        const char* what;
        int32_t role;
        std::vector<uint8_t> types;
        bool ccs;
        int32_t messages;
        int32_t ccs_at;
    };
    const row rows[] = {
        {"client: hello run to done", client_role, {2, 11, 12, 13, 14}, false, 5, -1},
        {"client: hello, certificate, done", client_role, {2, 11, 14}, false, 3, -1},
        {"client: run not finished waits", client_role, {2, 11, 12}, false, 0, -1},
        {"client: hello alone waits", client_role, {2}, false, 0, -1},
        {"client: out of order breaks the run", client_role, {2, 12, 11, 14}, false, 1, -1},
        {"client: repeated certificate breaks the run", client_role, {2, 11, 11}, false, 1, -1},
        {"client: abbreviated without ccs waits", client_role, {2, 20}, false, 0, -1},
        {"client: abbreviated", client_role, {2, 20}, true, 2, 1},
        {"client: finished waits for ccs", client_role, {20}, false, 0, -1},
        {"client: ccs then finished", client_role, {20}, true, 1, 0},
        {"client: hello verify request alone", client_role, {3, 3}, false, 1, -1},
        {"client: nothing held", client_role, {}, true, 0, -1},
        {"server: ccs alone", server_role, {}, true, 0, 0},
        {"server: nothing", server_role, {}, false, 0, -1},
        {"server: key exchange waits for ccs", server_role, {16}, false, 0, -1},
        {"server: key exchange and ccs", server_role, {16, 20}, true, 1, 1},
        {"server: certificate, key exchange, verify, ccs", server_role, {11, 16, 15}, true, 3, 3},
        {"server: lone certificate waits", server_role, {11}, true, 0, -1},
        {"server: certificate then finished", server_role, {11, 20}, false, 1, -1},
        {"server: client hello alone", server_role, {1, 1}, false, 1, -1},
        {"server: finished alone", server_role, {20}, false, 1, -1},
    };
    for (const row& r : rows) {
        const group_shape g = deliverable_kinds(r.types.data(), static_cast<int32_t>(r.types.size()), r.ccs, r.role);
        EXPECT_EQ(g.messages, r.messages) << r.what;
        EXPECT_EQ(g.change_cipher_spec_at, r.ccs_at) << r.what;
    }
}

TEST(TlsHandshakeTransport, HandsUpServerFlightsWhole) {
    harness h(client_role, 0);
    zel::byte_array one = message(2, 70);
    one.append(message(11, 300));
    one.append(message(14, 0));
    h.receive(make_record(22, one));
    EXPECT_EQ(h.taken_groups(), (V{"22:2 22:11 22:14"}));

    // ServerHello and Certificate alone are held until ServerHelloDone arrives, which may be cut anywhere.
    zel::byte_array two = message(2, 70);
    two.append(message(11, 300));
    h.receive(make_record(22, two));
    EXPECT_TRUE(h.groups.empty());
    const zel::byte_array done = message(14, 0);
    h.receive(make_record(22, zel::byte_array(done.data(), 1)));
    h.receive(make_record(22, zel::byte_array(done.data() + 1, 3)));
    EXPECT_EQ(h.taken_groups(), (V{"22:2 22:11 22:14"}));

    // A 20000-byte Certificate over two records.
    zel::byte_array flight3 = message(2, 10);
    flight3.append(message(11, 20000, 7));
    flight3.append(message(14, 0));
    h.receive(make_record(22, zel::byte_array(flight3.data(), 10000)));
    EXPECT_TRUE(h.groups.empty());
    h.receive(make_record(22, zel::byte_array(flight3.data() + 10000, flight3.size() - 10000)));
    ASSERT_EQ(h.groups.size(), 1);
    const flight g = h.groups.take();
    EXPECT_EQ(g.entries[1].bytes, message(11, 20000, 7));

    // The server's final flight: Finished before ChangeCipherSpec waits for it.
    h.receive(make_record(22, message(20, 12), 1));
    EXPECT_TRUE(h.groups.empty());
    h.receive(make_record(20, ccs_byte));
    ASSERT_EQ(h.groups.size(), 1);
    const flight final_flight = h.groups.take();
    EXPECT_EQ(shape(final_flight), "20 22:20");
    EXPECT_EQ(final_flight.entries[1].epoch, 1);
}

TEST(TlsHandshakeTransport, ServerRoleWaitsForChangeCipherSpec) {
    harness h(server_role, 0);
    h.receive(make_record(22, message(1, 50)));
    EXPECT_EQ(h.taken_groups(), (V{"22:1"}));
    zel::byte_array second = message(11, 40);
    second.append(message(16, 66));
    second.append(message(15, 72));
    h.receive(make_record(22, second));
    EXPECT_TRUE(h.groups.empty());
    h.receive(make_record(20, ccs_byte));
    h.receive(make_record(22, message(20, 12), 1));
    EXPECT_EQ(h.taken_groups(), (V{"22:11 22:16 22:15 20", "22:20"}));
    h.receive(make_record(20, ccs_byte));
    EXPECT_EQ(h.taken_groups(), (V{"20"}));
}

TEST(TlsHandshakeTransport, RefusesOversizeMessagesWithDecodeError) {
    struct row {
        uint8_t type;
        int32_t body;
        bool refused;
    };
    const row rows[] = {
        {11, 256 * 1024, false},   {11, 256 * 1024 + 1, true}, {12, 64 * 1024, false},
        {12, 64 * 1024 + 1, true}, {2, 0xFFFFFF, true},
    };
    for (const row& r : rows) {
        harness h(client_role, 0);
        zel::byte_array header;
        header.push_back(r.type);
        zel::bytes::append_be(header, static_cast<uint32_t>(r.body), 3);
        h.receive(make_record(22, header));
        EXPECT_EQ(h.c.received_alert, r.refused ? alert::fatal(alert_description::decode_error) : alert::none())
            << int(r.type) << " " << r.body;
        EXPECT_EQ(h.group_notifications, r.refused ? 1 : 0);
        // Once refused, later input is dropped.
        h.receive(make_record(22, message(14, 0)));
        EXPECT_TRUE(h.groups.empty());
    }
}

TEST(TlsHandshakeTransport, EndOfInputReachesTheStateMachine) {
    harness h(client_role, 0);
    h.c.incoming_records.set_end_of_data(true);
    h.c.incoming_records.notify();
    EXPECT_TRUE(h.groups.end_of_data());
    EXPECT_EQ(h.group_notifications, 1);
}

TEST(TlsHandshakeTransport, SendsLatestFlightInWritesByEpochAndType) {
    harness h(client_role, 0);
    h.c.outgoing_flights.push(make_flight({entry(22, message(1, 10))}));  // superseded, never sent
    h.send(make_flight({entry(22, message(11, 3)), entry(22, message(16, 5)), entry(22, message(15, 6)),
                        entry(20, ccs_byte), entry(22, message(20, 12), 1)}));
    const auto w = h.taken_writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].content_type, 22);
    EXPECT_EQ(w[0].fragment.size(), 7 + 9 + 10);
    EXPECT_EQ(w[1].content_type, 20);
    EXPECT_EQ(w[2].epoch, 1);
    EXPECT_EQ(w[2].fragment, message(20, 12));
    EXPECT_TRUE(h.c.outgoing_flights.empty());
    EXPECT_FALSE(h.writes.end_of_data());

    h.c.outgoing_flights.set_end_of_data(true);
    h.c.outgoing_flights.notify();
    EXPECT_TRUE(h.writes.end_of_data());
}

// ---- DTLS

class DtlsHandshakeTransport : public zel::test::loop_test {
protected:
    // Times (ms after the start) at which the record layer received a copy of the stored flight.
    std::vector<int64_t> transmissions(harness& h, int64_t until_ms) {
        std::vector<int64_t> at;
        const int64_t start = zel::test::fake_clock::now;
        const auto collect = [&] {
            if (!h.writes.empty()) at.push_back((zel::test::fake_clock::now - start) / 1000);
            h.writes.reset();
        };
        collect();
        for (int64_t ms = 0; ms < until_ms; ms += 500) {
            zel::test::fake_clock::advance_ms(500);
            pump();
            collect();
        }
        return at;
    }
};

TEST_F(DtlsHandshakeTransport, FragmentsFlightsIntoRecords) {
    harness h(server_role, 1);
    const zel::byte_array certificate = message(11, 3000, 3);
    h.send(make_flight({entry(22, certificate, 0, 4)}));
    auto w = h.taken_writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].fragment.size(), 1212);
    EXPECT_EQ(w[1].fragment.size(), 1212);
    EXPECT_EQ(w[2].fragment.size(), 612);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(w[i].fragment, dtls_fragment(certificate, 4, 1200 * i, i < 2 ? 1200 : 600)) << i;
    }

    const zel::byte_array hello = message(2, 70);
    const zel::byte_array chain = message(11, 1500, 9);
    h.send(make_flight({entry(22, hello, 0, 0), entry(22, chain, 0, 1), entry(22, message(14, 0), 0, 2)}));
    w = h.taken_writes();
    ASSERT_EQ(w.size(), 2u);
    zel::byte_array first = dtls_whole(hello, 0);
    first.append(dtls_fragment(chain, 1, 0, 1118));
    EXPECT_EQ(w[0].fragment, first);
    EXPECT_EQ(w[0].fragment.size(), 1212);
    zel::byte_array second = dtls_fragment(chain, 1, 1118, 382);
    second.append(dtls_whole(message(14, 0), 2));
    EXPECT_EQ(w[1].fragment, second);

    // A change of epoch or content type starts a new record.
    h.send(make_flight({entry(22, message(16, 20), 0, 3), entry(20, ccs_byte), entry(22, message(20, 12), 1, 4)}));
    w = h.taken_writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[1].fragment, ccs_byte);
    EXPECT_EQ(w[2].epoch, 1);
}

TEST_F(DtlsHandshakeTransport, RetransmitsOnDoublingTimerUntilAnswered) {
    harness h(client_role, 1);
    h.send(make_flight({entry(22, message(1, 40), 0, 0)}));
    EXPECT_EQ(transmissions(h, 190000),
              (std::vector<int64_t>{0, 1000, 3000, 7000, 15000, 31000, 63000, 123000, 183000}));
    // The peer's answer stops the timer.
    h.receive(make_record(22, dtls_whole(message(3, 3), 0)));
    EXPECT_EQ(h.taken_groups(), (V{"22:3"}));
    EXPECT_TRUE(transmissions(h, 130000).empty());
}

TEST_F(DtlsHandshakeTransport, SkipsRetransmissionWhileRecordLayerIsBusy) {
    harness h(client_role, 1);
    h.send(make_flight({entry(22, message(1, 40), 0, 0)}));
    ASSERT_EQ(h.writes.size(), 1);
    zel::test::fake_clock::advance_ms(1000);
    pump();
    EXPECT_EQ(h.writes.size(), 1);  // not copied again on top of the unsent one
    h.c.transport().application_data_received();
    h.writes.reset();
    zel::test::fake_clock::advance_ms(60000);
    pump();
    EXPECT_TRUE(h.writes.empty());
}

TEST_F(DtlsHandshakeTransport, WindowMovesWithDeliveredMessages) {
    harness h(client_role, 1);
    const zel::byte_array request = message(3, 3);
    h.receive(make_record(22, dtls_whole(request, 7)));  // outside [0, 5): ignored as a whole
    for (uint16_t seq = 0; seq < 3; ++seq) h.receive(make_record(22, dtls_whole(request, seq)));
    EXPECT_EQ(h.taken_groups(), (V{"22:3", "22:3", "22:3"}));
    h.receive(make_record(22, dtls_whole(request, 7)));  // window now [3, 8): held
    EXPECT_TRUE(h.groups.empty());
    for (uint16_t seq = 3; seq < 7; ++seq) h.receive(make_record(22, dtls_whole(request, seq)));
    EXPECT_EQ(h.taken_groups(), (V{"22:3", "22:3", "22:3", "22:3", "22:3"}));
}

TEST_F(DtlsHandshakeTransport, ReassemblesOutOfOrderAndOverlappingFragments) {
    harness h(client_role, 1);
    const zel::byte_array hello = message(2, 70);
    const zel::byte_array certificate = message(11, 2500, 5);
    const zel::byte_array done = message(14, 0);
    h.receive(make_record(22, dtls_whole(done, 2)));
    h.receive(make_record(22, dtls_fragment(certificate, 1, 1000, 1500)));
    zel::byte_array both = dtls_whole(hello, 0);
    both.append(dtls_fragment(certificate, 1, 0, 1200));  // overlaps the later fragment
    h.receive(make_record(22, both));
    ASSERT_EQ(h.groups.size(), 1);
    const flight g = h.groups.take();
    EXPECT_EQ(shape(g), "22:2 22:11 22:14");
    EXPECT_EQ(g.entries[1].bytes, certificate);
    EXPECT_EQ(g.entries[1].message_seq, 1);

    // One-byte fragments, even offsets first and then odd ones backwards: complete only with the last.
    harness bytewise(client_role, 1);
    const zel::byte_array request = message(3, 301, 11);
    std::vector<int32_t> offsets;
    for (int32_t i = 0; i < 301; i += 2) offsets.push_back(i);
    for (int32_t i = 299; i > 0; i -= 2) offsets.push_back(i);
    for (int32_t offset : offsets) {
        EXPECT_TRUE(bytewise.groups.empty()) << offset;
        bytewise.receive(make_record(22, dtls_fragment(request, 0, offset, 1)));
    }
    ASSERT_EQ(bytewise.groups.size(), 1);
    EXPECT_EQ(bytewise.groups.take().entries[0].bytes, request);

    // Malformed fragments stop the record; those before them keep their effect; a fragment whose type or
    // length disagrees with its slot is skipped.
    harness m(client_role, 1);
    zel::byte_array bad = dtls_fragment(certificate, 1, 0, 10);
    bad.append(dtls_fragment(certificate, 1, 10, 10));
    bad.resize(bad.size() - 1);  // second fragment short of its length
    m.receive(make_record(22, bad));
    zel::byte_array other_type = dtls_fragment(certificate, 1, 10, 2490);
    other_type[0] = 12;
    m.receive(make_record(22, other_type));
    m.receive(make_record(22, dtls_whole(hello, 0)));
    m.receive(make_record(22, dtls_whole(done, 2)));
    EXPECT_TRUE(m.groups.empty());
    m.receive(make_record(22, dtls_fragment(certificate, 1, 10, 2490)));
    EXPECT_EQ(m.taken_groups(), (V{"22:2 22:11 22:14"}));
}

TEST_F(DtlsHandshakeTransport, DropsOversizeMessagesWithoutAllocatingThem) {
    harness h(client_role, 1);
    zel::byte_array huge = message(11, 16);
    zel::bytes::store_be(huge, 1, 0xFFFFFF, 3);
    zel::byte_array fragment = dtls_fragment(huge, 0, 0, 16);
    h.receive(make_record(22, fragment));
    // Slot 0 stayed free: a ServerHello takes it and completes the run with ServerHelloDone.
    h.receive(make_record(22, dtls_whole(message(2, 5), 0)));
    h.receive(make_record(22, dtls_whole(message(14, 0), 1)));
    EXPECT_EQ(h.taken_groups(), (V{"22:2 22:14"}));
    EXPECT_TRUE(h.c.received_alert.is_none());
}

TEST_F(DtlsHandshakeTransport, FinishedWaitsForChangeCipherSpec) {
    harness h(client_role, 1);
    h.receive(make_record(22, dtls_whole(message(20, 12), 0), 1));
    EXPECT_TRUE(h.groups.empty());
    h.receive(make_record(20, ccs_byte));
    ASSERT_EQ(h.groups.size(), 1);
    EXPECT_EQ(shape(h.groups.take()), "20 22:20");
    // A second change_cipher_spec is not expected any more and is dropped.
    h.receive(make_record(20, ccs_byte));
    EXPECT_TRUE(h.groups.empty());
}

TEST_F(DtlsHandshakeTransport, RetransmittedPeerFlightResendsOurFlightAtOnce) {
    harness h(client_role, 1);
    const zel::byte_array hello = message(2, 70);
    const zel::byte_array done = message(14, 0);
    zel::byte_array server_flight = dtls_whole(hello, 0);
    server_flight.append(dtls_whole(done, 1));
    h.receive(make_record(22, server_flight));
    EXPECT_EQ(h.taken_groups(), (V{"22:2 22:14"}));

    h.send(make_flight({entry(22, message(16, 33), 0, 1), entry(20, ccs_byte), entry(22, message(20, 12), 1, 2)}));
    EXPECT_EQ(h.taken_writes().size(), 3u);
    // The server did not get it and sends its flight again: ours goes out at once, without waiting 1 s.
    h.receive(make_record(22, dtls_whole(hello, 0)));
    EXPECT_TRUE(h.writes.empty());
    h.receive(make_record(22, dtls_whole(done, 1)));
    EXPECT_EQ(h.taken_writes().size(), 3u);
    EXPECT_TRUE(h.groups.empty());
    // And again for a second copy.
    h.receive(make_record(22, server_flight));
    EXPECT_EQ(h.taken_writes().size(), 3u);
    // The timer was re-armed (and doubled) by the early retransmission: next copy after 4 s, not 2 s.
    EXPECT_EQ(transmissions(h, 4000), (std::vector<int64_t>{4000}));
}

TEST_F(DtlsHandshakeTransport, StartHandshakeResetsEverything) {
    harness h(client_role, 1);
    h.send(make_flight({entry(22, message(1, 40), 0, 0)}));
    h.receive(make_record(22, dtls_whole(message(3, 3), 0)));
    h.taken_groups();
    h.receive(make_record(22, dtls_fragment(message(2, 10), 1, 0, 5)));
    h.c.transport().start_handshake();
    h.writes.reset();
    EXPECT_TRUE(transmissions(h, 5000).empty());
    h.receive(make_record(22, dtls_whole(message(3, 3), 0)));  // window is [0, 5) again
    EXPECT_EQ(h.taken_groups(), (V{"22:3"}));
}

// The server side of a real DTLS 1.2 handshake with a 400-byte MTU: the HelloVerifyRequest, then the first
// flight spread over four datagrams with the Certificate in fragments.
std::vector<std::vector<record>> openssl_server_datagrams() {
    std::ifstream in(zel_test::test_data_path("tls/openssl_dtls12_mtu400_datagrams.txt"));
    std::vector<std::vector<record>> datagrams;
    std::string direction, hex;
    while (in >> direction) {
        if (direction == "#") {
            std::getline(in, hex);
            continue;
        }
        in >> hex;
        if (direction != "S") continue;
        const zel_test::bytes d = zel_test::from_hex(hex);
        std::vector<record> records;
        for (size_t at = 0; at + 13 <= d.size();) {
            const size_t length = static_cast<size_t>(d[at + 11]) << 8 | d[at + 12];
            records.push_back(make_record(d[at], zel::byte_array(d.data() + at + 13, static_cast<int32_t>(length)),
                                          d[at + 3] << 8 | d[at + 4]));
            at += 13 + length;
        }
        datagrams.push_back(std::move(records));
    }
    return datagrams;
}

TEST_F(DtlsHandshakeTransport, ReassemblesOpensslServerFlight) {
    const auto datagrams = openssl_server_datagrams();
    ASSERT_GE(datagrams.size(), 5u);
    for (bool reversed : {false, true}) {
        harness h(client_role, 1);
        for (const record& r : datagrams[0]) h.receive(r);
        EXPECT_EQ(h.taken_groups(), (V{"22:3"}));
        std::vector<size_t> order{1, 2, 3, 4};
        if (reversed) std::reverse(order.begin(), order.end());
        for (size_t i : order) {
            for (const record& r : datagrams[i]) h.receive(r);
        }
        ASSERT_EQ(h.groups.size(), 1) << reversed;
        const flight g = h.groups.take();
        EXPECT_EQ(shape(g), "22:2 22:11 22:12 22:14") << reversed;
        array_const_ref<unsigned char> body, rest;
        ASSERT_TRUE(read_handshake_message(g.entries[1].bytes, handshake_type::certificate, body));
        zel::array<zel::byte_array> certificates;
        ASSERT_TRUE(read_certificate_list(body, certificates, rest));
        EXPECT_EQ(certificates.size(), 1);
        EXPECT_TRUE(rest.empty());
    }
}

}  // namespace
}  // namespace zel::protocol::tls::handshake::transport2
