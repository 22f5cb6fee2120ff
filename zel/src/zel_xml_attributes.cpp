#include "zel_xml_attributes.h"

namespace zel::xml {

void attributes::clear(owned_pairs& pairs) noexcept {
    for (int32_t i = pairs.size() - 1; i >= 0; --i) pairs[i].reset();
    pairs.clear();
}

}  // namespace zel::xml
