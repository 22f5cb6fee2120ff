// PIDF documents read from bytes: the XML text becomes a tree and the tree a presence document,
// which is written back under both write settings the program uses.

#include <cstddef>
#include <cstdint>

#include "zel_presence.h"
#include "zel_xml_tree_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    zel::auto_ptr<zel::xml::tree> root(new zel::xml::tree());
    if (!zel::xml::tree_builder::parse(
            *root, zel::array_const_ref<char>(reinterpret_cast<const char*>(data), static_cast<int32_t>(size))))
        return 0;
    zel::presence::document document;
    if (!document.read(std::move(root))) return 0;
    const zel::presence::write_options allow{zel::presence::sub_handling::allow, true, true, true, true, true};
    const zel::presence::write_options polite{zel::presence::sub_handling::polite_block};
    (void)document.write("pres:fuzz@example.com", allow)->format_default();
    (void)document.write("pres:fuzz@example.com", polite)->format_default();
    zel::array_set<int32_t> values;
    zel::array_set<zel::string> texts;
    for (const auto& person : document.persons)
        zel::presence::collect_activities_in_force(person->activities, zel::time::unix_timestamp64(1714550400), values,
                                                   texts);
    return 0;
}
