#include "zel_net_http_client.h"

#include "zel_net_communicator2.h"
#include "zel_net_http_client2.h"
#include "zel_net_http_client_legacy.h"

namespace zel::network::http {

array_const_ref<char> client::state_name(int32_t s) noexcept {
    switch (s) {
        case ready:
            return "Ready";
        case busy:
            return "Busy";
        case done:
            return "Done";
        case error:
            return "Error";
        default:
            return "!!!";
    }
}

client::client(communicator2& comm, cookies* jar, const client_options& options, array_const_ref<char> log_name)
    : comm_(comm), jar_(jar), log_name_(log_name) {
    impl_ = create_implementation(options);
}

client::client(communicator2& comm, const client_options& options, array_const_ref<char> log_name)
    : client(comm, nullptr, options, log_name) {}

client::~client() = default;

auto_ptr<client::implementation> client::create_implementation(const client_options& options) {
    if (options.use_legacy) return auto_ptr<implementation>(new legacy(comm_, jar_, options, log_name_));
    return auto_ptr<implementation>(new client2(comm_, jar_, options, log_name_));
}

void client::start(const client_options& options) {
    if (options.use_legacy != impl_->is_legacy())
        impl_ = create_implementation(options);
    else
        impl_->restart(options);
}

void client::set_cookies(cookies* jar) noexcept {
    jar_ = jar;
    impl_->set_cookies(jar);
}

bool client::start_request(array_const_ref<char> method, array_const_ref<char> url, header_list& headers,
                           request_body& body, response_body& response_body, auto_ptr<message> done) {
    const bool started =
        impl_->start(method, url, headers, body, response_body, static_cast<auto_ptr<message>&&>(done));
    headers.clear();
    return started;
}

bool client::start_request(array_const_ref<char> method, array_const_ref<char> url, const header_list& headers,
                           request_body& body, response_body& response_body, callback<void(client&)> done) {
    header_list copy = headers;
    struct done_message final : message {
        client* c;
        callback<void(client&)> f;
        void handle() override { f(*c); }
    };
    auto_ptr<done_message> m(new done_message);
    m->c = this;
    m->f = static_cast<callback<void(client&)>&&>(done);
    return start_request(method, url, copy, body, response_body, auto_ptr<message>(m.release()));
}

}  // namespace zel::network::http
