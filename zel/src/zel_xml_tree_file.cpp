// Loading and saving XML trees as files.
#include "zel_filesystem2_common.h"
#include "zel_filesystem2_platform.h"
#include "zel_filesystem2_stream.h"
#include "zel_xml_tree.h"

namespace zel::xml {

bool tree::load(const filesystem2::path& file) {
    try {
        filesystem2::file::open_result opened = filesystem2::file::open_result::general_error;
        filesystem2::file::handle h = filesystem2::file::open_path(file, 22, &opened);
        if (!h.valid()) return false;
        bool loaded = false;
        {
            filesystem2::file::borrowing_deserializer reader(h);
            loaded = load(reader);
        }
        filesystem2::file::close(h);
        return loaded;
    } catch (...) {
        return false;
    }
}

bool tree::save(const filesystem2::path& file) const {
    try {
        filesystem2::file::open_result opened = filesystem2::file::open_result::general_error;
        filesystem2::file::handle h = filesystem2::file::open_path(file, 11, &opened);
        if (!h.valid()) return false;
        const string text = format(2, 0);
        if (filesystem2::file::write(h, text.data(), text.size()) != text.size()) return false;
        filesystem2::file::set_end(h);
        filesystem2::file::flush(h);
        return filesystem2::file::close(h) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace zel::xml
