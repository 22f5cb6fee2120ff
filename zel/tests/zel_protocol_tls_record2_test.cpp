#include "zel_protocol_tls_record2.h"

#include <gtest/gtest.h>

#include <string>

#include "zel_exception.h"
#include "zel_test_loop.h"

namespace {

namespace tls = zel::protocol::tls;
namespace rp = zel::protocol::tls::record_protection;
using tls::protocol_version;
using tls::record2;

// A record layer with the owner's two inboxes, counting their notifications.
struct side {
    record2 layer;
    zel::inbox<record2::record> records;
    zel::inbox<zel::byte_array> output;
    int record_notifications = 0;
    int output_notifications = 0;

    side(int32_t role, int32_t kind) : layer(role, kind) {
        layer.record_inbox = &records;
        layer.record_output = &output;
        records.set_callback([this] { ++record_notifications; });
        output.set_callback([this] { ++output_notifications; });
    }

    void write(int32_t epoch, uint8_t type, std::string_view text) {
        record2::record r;
        r.epoch = epoch;
        r.content_type = type;
        r.fragment.append({reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(text.size())});
        layer.outgoing.push(std::move(r));
        layer.outgoing.notify();
    }
    void receive(zel::array_const_ref<unsigned char> bytes) {
        layer.incoming.push(zel::byte_array(bytes));
        layer.incoming.notify();
    }
    // Moves everything this side sent to `to`, one item per record (datagrams for DTLS).
    void deliver_to(side& to) {
        while (!output.empty()) to.layer.incoming.push(output.take());
        to.layer.incoming.notify();
    }
    std::string take_text() {
        record2::record r = records.take();
        return std::string(reinterpret_cast<const char*>(r.fragment.data()), static_cast<size_t>(r.fragment.size()));
    }
    std::string error_text() const {
        zel::string out;
        layer.errors().to_string(out);
        return std::string(out.view());
    }
};

tls::security_parameters parameters(uint16_t suite) {
    tls::security_parameters p;
    p.set_algorithms(tls::cipher_suite_parameters_for(tls::cipher_suite::of(suite), {3, 3}));
    for (int i = 0; i < 48; ++i) p.master_secret[i] = static_cast<unsigned char>(i);
    p.client_random.bytes[0] = 1;
    p.server_random.bytes[0] = 2;
    return p;
}

zel::byte_array header(uint8_t type, protocol_version v, int32_t length) {
    zel::byte_array h;
    const unsigned char bytes[5] = {type, v.major, v.minor, static_cast<unsigned char>(length >> 8),
                                    static_cast<unsigned char>(length)};
    h.append({bytes, 5});
    return h;
}

std::string hex(const zel::byte_array& b) {
    zel::string s;
    s.append_hex(b, true);
    return std::string(s.view());
}

class TlsRecordLayer : public zel::test::loop_test {
protected:
    side client{rp::role::client, rp::transport_kind::tls};
    side server{rp::role::server, rp::transport_kind::tls};

    void start_both(protocol_version version = {3, 3}) {
        client.layer.start(version, version);
        server.layer.start(version, version);
        server.layer.set_version(version);
    }
};

TEST_F(TlsRecordLayer, CutsRecordsFromAnyChunking) {
    start_both({3, 1});
    client.write(0, 22, std::string("\x01hello", 6));
    client.write(0, 23, "second");
    client.write(0, 23, "third");
    ASSERT_EQ(client.output.size(), 3);
    zel::byte_array stream;
    while (!client.output.empty()) stream.append(client.output.take());
    EXPECT_EQ(hex(stream).substr(0, 10), "1603010006");

    // One byte per chunk: nothing is delivered before a record is complete.
    for (int32_t i = 0; i < stream.size(); ++i) {
        server.receive({stream.data() + i, 1});
        if (i == 9) {
            EXPECT_EQ(server.records.size(), 0);
        }
        if (i == 10) {
            EXPECT_EQ(server.records.size(), 1);
        }
    }
    ASSERT_EQ(server.records.size(), 3);
    EXPECT_EQ(server.records[0].content_type, 22);
    EXPECT_EQ(server.take_text(), std::string("\x01hello", 6));
    EXPECT_EQ(server.take_text(), "second");
    EXPECT_EQ(server.take_text(), "third");

    // All in one chunk.
    server.receive(stream);
    EXPECT_EQ(server.records.size(), 3);
    EXPECT_EQ(server.layer.state(), record2::open);
}

TEST_F(TlsRecordLayer, LongHandshakeWritesBecomeSeveralRecords) {
    start_both();
    std::string chain(40000, 'c');
    for (size_t i = 0; i < chain.size(); ++i) chain[i] = static_cast<char>('a' + i % 26);
    client.write(0, 22, chain);
    ASSERT_EQ(client.output.size(), 3);
    EXPECT_EQ(client.output[0].size(), 5 + 16384);
    EXPECT_EQ(client.output[2].size(), 5 + 40000 - 2 * 16384);
    client.deliver_to(server);
    std::string joined;
    while (!server.records.empty()) joined += server.take_text();
    EXPECT_EQ(joined, chain);
}

TEST_F(TlsRecordLayer, RecordLengthLimit) {
    start_both();
    zel::byte_array fits = header(23, {3, 3}, 18432);
    fits.resize(5 + 18432);
    server.receive(fits);
    EXPECT_EQ(server.records.size(), 1);

    server.receive(header(23, {3, 3}, 18433));  // refused before the fragment arrives
    EXPECT_EQ(server.layer.state(), record2::failed);
    ASSERT_EQ(server.output.size(), 1);
    EXPECT_EQ(hex(server.output[0]), "15030300020232");  // fatal decode_error
    EXPECT_GE(server.output_notifications, 1);
    EXPECT_NE(server.error_text().find("TLS-ALERT(50): Decode Error (50)"), std::string::npos);
}

TEST_F(TlsRecordLayer, RecordVersionsBeforeAndAfterTheServerHello) {
    client.layer.start({3, 1}, {3, 3});
    client.receive(header(23, {3, 1}, 0));
    EXPECT_EQ(client.records.size(), 1);
    EXPECT_FALSE(client.layer.version_fixed());

    zel::byte_array hello = header(22, {3, 3}, 1);
    hello.push_back(2);  // ServerHello
    client.receive(hello);
    EXPECT_TRUE(client.layer.version_fixed());
    EXPECT_EQ(client.layer.record_version(), (protocol_version{3, 3}));
    client.receive(header(23, {3, 2}, 0));
    EXPECT_EQ(client.layer.state(), record2::failed);
    EXPECT_NE(client.error_text().find("Protocol Version (70)"), std::string::npos);

    side other(rp::role::client, rp::transport_kind::tls);
    other.layer.start({3, 1}, {3, 3});
    other.receive(header(23, {3, 4}, 0));
    EXPECT_EQ(other.layer.state(), record2::failed);
    ASSERT_EQ(other.output.size(), 1);
    EXPECT_EQ(hex(other.output[0]), "15030100020246");  // written in the initial version
}

// ChangeCipherSpec sent before the peer's: writes of epoch 1 are sealed with the pending state while
// incoming records still open with the current one; the epoch advances when both directions switched.
// The server receives the client's ChangeCipherSpec before it knows the parameters and catches up.
TEST_F(TlsRecordLayer, EpochSwitchInBothDirections) {
    start_both();
    client.layer.set_pending_security_parameters(parameters(0xC02F));
    client.write(0, 20, "\x01");
    EXPECT_EQ(client.layer.write_epoch(), 1);
    EXPECT_EQ(client.layer.epoch(), 0);
    client.write(1, 22, "client finished");
    client.deliver_to(server);
    ASSERT_EQ(server.records.size(), 1);  // the ChangeCipherSpec; reading waits for the parameters
    EXPECT_EQ(server.records[0].epoch, 0);
    EXPECT_EQ(server.records[0].content_type, 20);
    server.records.pop();

    server.layer.set_pending_security_parameters(parameters(0xC02F));
    ASSERT_EQ(server.records.size(), 1);
    EXPECT_EQ(server.records[0].epoch, 1);
    EXPECT_EQ(server.take_text(), "client finished");
    EXPECT_EQ(server.layer.epoch(), 0);

    // Before switching its write side the server still writes in the clear...
    server.write(0, 23, "plain");
    EXPECT_EQ(hex(server.output[0]), "1703030005" + hex(zel::byte_array(zel::array_const_ref<unsigned char>(
                                                        reinterpret_cast<const unsigned char*>("plain"), 5))));
    server.write(0, 20, "\x01");
    EXPECT_EQ(server.layer.epoch(), 1);
    server.write(1, 22, "server finished");
    server.deliver_to(client);
    ASSERT_EQ(client.records.size(), 3);
    EXPECT_EQ(client.take_text(), "plain");
    EXPECT_EQ(client.records.take().epoch, 0);
    EXPECT_EQ(client.records[0].epoch, 1);
    EXPECT_EQ(client.take_text(), "server finished");
    EXPECT_EQ(client.layer.epoch(), 1);
    EXPECT_EQ(client.layer.write_epoch(), 1);

    // Protected traffic flows; a tampered record fails the reader with bad_record_mac.
    client.write(1, 23, "data");
    ASSERT_EQ(client.output.size(), 1);
    client.output[0][client.output[0].size() - 1] ^= 1;
    client.deliver_to(server);
    EXPECT_EQ(server.layer.state(), record2::failed);
    EXPECT_NE(server.error_text().find("Bad Record MAC (20)"), std::string::npos);
    ASSERT_EQ(server.output.size(), 1);
    EXPECT_EQ(server.output[0].size(), 5 + 8 + 2 + 16);  // the alert, sealed
}

TEST_F(TlsRecordLayer, EndOfStream) {
    start_both();
    zel::byte_array partial = header(23, {3, 3}, 4);
    partial.push_back(1);
    server.receive(partial);
    server.layer.incoming.set_end_of_data(true);
    server.layer.incoming.notify();
    EXPECT_EQ(server.layer.state(), record2::failed);
    EXPECT_NE(server.error_text().find("Note: Unexpected end of stream"), std::string::npos);

    side other(rp::role::server, rp::transport_kind::tls);
    other.layer.start({3, 3}, {3, 3});
    other.receive(header(23, {3, 3}, 0));
    other.layer.incoming.set_end_of_data(true);
    other.layer.incoming.notify();
    EXPECT_EQ(other.layer.state(), record2::open);
    EXPECT_TRUE(other.records.end_of_data());
    EXPECT_EQ(other.records.size(), 1);
    EXPECT_TRUE(other.output.empty());
}

TEST_F(TlsRecordLayer, NoAlertOnceTheOutputEndedAndOnlyOneError) {
    start_both();
    server.layer.outgoing.set_end_of_data(true);
    server.layer.outgoing.notify();
    EXPECT_TRUE(server.output.end_of_data());
    server.receive(header(23, {3, 1}, 0));
    server.receive(header(23, {3, 1}, 0));
    EXPECT_EQ(server.layer.state(), record2::failed);
    EXPECT_TRUE(server.output.empty());
    EXPECT_EQ(server.layer.errors().size(), 1);
}

TEST_F(TlsRecordLayer, WriteForAnEpochWithoutStateFails) {
    start_both();
    client.write(1, 23, "early");
    EXPECT_EQ(client.layer.state(), record2::failed);
    EXPECT_NE(client.error_text().find("Internal Error (80)"), std::string::npos);
}

TEST_F(TlsRecordLayer, UnknownCipherInTheParametersThrowsAndKeepsTheLayerOpen) {
    start_both();
    tls::security_parameters p = parameters(0xC02F);
    p.bulk_cipher = tls::bulk_cipher::rc4_128;
    EXPECT_THROW(client.layer.set_pending_security_parameters(p), zel::general_exception);
    EXPECT_EQ(client.layer.state(), record2::open);
    EXPECT_EQ(client.layer.write_epoch(), 0);
    client.write(0, 23, "still plain");
    client.deliver_to(server);
    EXPECT_EQ(server.take_text(), "still plain");
}

TEST_F(TlsRecordLayer, StateChangesPostTheArmedNotificationExceptOnClose) {
    zel::test::journal seen;
    client.layer.state_notification.set(zel::test::make_note(seen, "state"));
    client.layer.start({3, 3}, {3, 3});
    pump();
    EXPECT_EQ(seen, (zel::test::journal{"run state", "del state"}));

    client.layer.state_notification.set(zel::test::make_note(seen, "again"));
    client.layer.close();
    pump();
    EXPECT_EQ(seen.back(), "del again");
    EXPECT_EQ(client.layer.state(), record2::closed);
    EXPECT_EQ(client.layer.epoch(), 0);
    client.layer.start({3, 3}, {3, 3});  // usable again
    EXPECT_EQ(client.layer.state(), record2::open);
}

class DtlsRecordLayer : public zel::test::loop_test {
protected:
    side client{rp::role::client, rp::transport_kind::dtls};
    side server{rp::role::server, rp::transport_kind::dtls};

    void start_keyed() {
        client.layer.start({3, 3}, {3, 3});
        server.layer.start({3, 3}, {3, 3});
        client.layer.set_version({3, 3});
        server.layer.set_version({3, 3});
        client.layer.set_pending_security_parameters(parameters(0xC02B));
        server.layer.set_pending_security_parameters(parameters(0xC02B));
        client.write(0, 20, "\x01");
        server.write(0, 20, "\x01");
        client.deliver_to(server);
        server.deliver_to(client);
        client.records.reset();
        server.records.reset();
        ASSERT_EQ(client.layer.epoch(), 1);
        ASSERT_EQ(server.layer.epoch(), 1);
    }
};

TEST_F(DtlsRecordLayer, BadRecordsInADatagramAreDroppedAndTheRestDelivered) {
    start_keyed();
    client.write(1, 23, "one");
    client.write(1, 23, "two");
    client.write(1, 23, "three");
    ASSERT_EQ(client.output.size(), 3);
    EXPECT_EQ(hex(client.output[0]).substr(0, 22), "17fefd0001000000000000");
    zel::byte_array datagram;
    datagram.append(client.output[0]);
    const int32_t second_at = datagram.size();
    datagram.append(client.output[1]);
    datagram.append(client.output[2]);
    datagram[second_at + 20] ^= 1;
    server.receive(datagram);
    EXPECT_EQ(server.layer.state(), record2::open);
    ASSERT_EQ(server.records.size(), 2);
    EXPECT_EQ(server.take_text(), "one");
    EXPECT_EQ(server.take_text(), "three");
    EXPECT_EQ(server.output.size(), 0);

    // A truncated record ends the work on its datagram without any alert.
    zel::byte_array cut(zel::array_const_ref<unsigned char>(datagram.data(), second_at - 1));
    server.receive(cut);
    EXPECT_TRUE(server.records.empty());
    EXPECT_EQ(server.layer.state(), record2::open);
}

TEST_F(DtlsRecordLayer, PreviousEpochStillOpensOlderOnesAreDropped) {
    client.layer.start({3, 3}, {3, 3});
    server.layer.start({3, 3}, {3, 3});
    client.write(0, 22, "epoch zero");
    const zel::byte_array late = client.output.take();
    client.output.reset();
    // Switch both to epoch 1, then to epoch 2.
    for (int round = 0; round < 2; ++round) {
        client.layer.set_pending_security_parameters(parameters(0xC02F));
        server.layer.set_pending_security_parameters(parameters(0xC02F));
        client.write(round, 20, "\x01");
        server.write(round, 20, "\x01");
        client.deliver_to(server);
        server.deliver_to(client);
        server.records.reset();
        client.records.reset();
        if (round == 0) {
            server.receive(late);  // epoch N - 1
            ASSERT_EQ(server.records.size(), 1);
            EXPECT_EQ(server.records[0].epoch, 0);
            EXPECT_EQ(server.take_text(), "epoch zero");
        }
    }
    ASSERT_EQ(server.layer.epoch(), 2);
    server.receive(late);  // epoch N - 2
    EXPECT_TRUE(server.records.empty());
    EXPECT_EQ(server.layer.state(), record2::open);
}

TEST_F(DtlsRecordLayer, EndOfDataFollowsTheIncomingInbox) {
    start_keyed();
    server.layer.incoming.set_end_of_data(true);
    server.layer.incoming.notify();
    EXPECT_TRUE(server.records.end_of_data());
    EXPECT_GE(server.record_notifications, 1);
}

}  // namespace
