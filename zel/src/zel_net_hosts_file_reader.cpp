#include "zel_net_hosts_file_reader.h"

#include <utility>

#include "zel_exception.h"
#include "zel_filesystem2_platform.h"
#include "zel_incident.h"

namespace zel::network {

namespace system::dns {
void hosts_file_path(string& out) { out.append("/etc/hosts"); }
}  // namespace system::dns

namespace {

constexpr char reload_name[] = "zel::network::hosts_file_reader::reload\n";

array_const_ref<char> sub(array_const_ref<char> v, int32_t at, int32_t n) noexcept {
    return array_const_ref<char>(v.data() + at, n);
}

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

void parse_line(array_const_ref<char> line, array<address>& table) {
    for (int32_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#') {
            line = sub(line, 0, i);
            break;
        }
    }
    int32_t begin = 0, end = line.size();
    while (begin < end && is_space(line[begin])) ++begin;
    while (end > begin && is_space(line[end - 1])) --end;
    if (begin == end) return;
    line = sub(line, begin, end - begin);

    int32_t at = 0;
    while (at < line.size() && !is_blank(line[at])) ++at;
    if (at == line.size()) return;
    array_const_ref<char> token = sub(line, 0, at);
    while (at < line.size() && is_blank(line[at])) ++at;
    const int32_t name_begin = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    const array_const_ref<char> name = sub(line, name_begin, at - name_begin);

    if (token.size() >= 2 && token[0] == '[' && token[token.size() - 1] == ']') token = sub(token, 1, token.size() - 2);
    address entry;
    if (!ipv4_address::parse(entry.ipv4, token, true) && !ipv6_address::parse(entry.ipv6, token)) return;
    entry.host = name;
    table.push_back(std::move(entry));
}

}  // namespace

void hosts_file_reader::parse(array_const_ref<char> bytes, array<address>& table) {
    int32_t at = 0;
    const int32_t n = bytes.size();
    while (at < n) {
        int32_t end = at;
        while (end < n && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        parse_line(sub(bytes, at, end - at), table);
        if (end == n) break;
        // CR LF and LF CR each end one line.
        const char first = bytes[end];
        at = end + 1;
        if (at < n && (bytes[at] == '\r' || bytes[at] == '\n') && bytes[at] != first) ++at;
    }
}

int32_t hosts_file_reader::reload(array<address>& table, array_const_ref<char> path) {
    if (array_const_ref<char>(path_) != path) {
        path_ = path;
        last_modified_ = 0;
    }
    if (path_.empty()) {
        table.clear();
        return loaded;
    }
    const int64_t modified = filesystem2::last_modified(path_);
    if (modified == last_modified_ && last_modified_ != 0) return unchanged;

    filesystem2::file::handle file;
    filesystem2::file::open_result opened = filesystem2::file::open_result::success;
    filesystem2::file::file(
        file, path_, filesystem2::file::open_existing | filesystem2::file::read_access | filesystem2::file::share_read,
        &opened);
    if (!file.valid()) {
        auto s = incident::error(location::current());
        if (s) {
            s.append_message(reload_name);
            s.append_message("Cannot load hosts file.");
            s.set_detail("File Path", path_);
            s.set_detail("Reason", filesystem2::file::to_text(opened));
            s.commit();
        }
        return failed;
    }
    last_modified_ = modified;

    array<char> bytes;
    try {
        const int64_t size = filesystem2::file::size(file);
        if (size >= size_limit) throw general_exception("File too large.");
        bytes.resize(static_cast<int32_t>(size));
        if (filesystem2::file::read(file, bytes.data(), bytes.size()) != bytes.size())
            throw general_exception("Unexpected file->read() result.");
    } catch (const exception& e) {
        auto s = incident::error(location::current());
        if (s) {
            s.append_message(reload_name);
            s.append_message("Cannot load hosts file.");
            s.set_detail("File Path", path_);
            s.append_payload(e.describe());
            s.commit();
        }
        return failed;
    }
    array<address> fresh;
    parse(bytes, fresh);
    table = std::move(fresh);
    auto s = incident::debug_general();
    if (s) {
        s.append_message(reload_name);
        s.append_message("Loaded hosts file.");
        s.set_detail("File Path", path_);
        s.set_detail_int("Loaded Entry Count", "%{}", table.size());
        s.commit();
    }
    return loaded;
}

}  // namespace zel::network
