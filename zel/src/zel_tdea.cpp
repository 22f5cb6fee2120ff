#include "zel_tdea.h"

#include <cstring>

namespace zel {

namespace {

constexpr int32_t key_size = 24;
constexpr int32_t block_size = 8;

array_const_ref<unsigned char> key_part(array_const_ref<unsigned char> key, int32_t index) {
    return array_const_ref<unsigned char>(key.data() + block_size * index, block_size);
}

}  // namespace

void tdea::clear() noexcept { explicit_bzero(schedules_, sizeof schedules_); }

void tdea::set_schedules(array_const_ref<unsigned char> first, array_const_ref<unsigned char> second,
                         array_const_ref<unsigned char> third) noexcept {
    hidden::des::make_schedule(schedules_[0], first);
    hidden::des::make_schedule(schedules_[1], second);
    hidden::des::make_schedule(schedules_[2], third);
}

bool tdea::set_encrypt_key(array_const_ref<unsigned char> key) {
    clear();
    if (key.size() != key_size) return false;
    set_schedules(key_part(key, 0), key_part(key, 1), key_part(key, 2));
    return true;
}

bool tdea::set_decrypt_key(array_const_ref<unsigned char> key) {
    clear();
    if (key.size() != key_size) return false;
    set_schedules(key_part(key, 2), key_part(key, 1), key_part(key, 0));
    return true;
}

void tdea::encrypt_block(array_ref<unsigned char> block) const noexcept {
    hidden::des::encrypt_block(schedules_[0], block);
    hidden::des::decrypt_block(schedules_[1], block);
    hidden::des::encrypt_block(schedules_[2], block);
}

void tdea::decrypt_block(array_ref<unsigned char> out, array_const_ref<unsigned char> in) const noexcept {
    int32_t n = out.size() < in.size() ? out.size() : in.size();
    if (n > block_size) n = block_size;
    if (n > 0 && out.data() != in.data()) std::memmove(out.data(), in.data(), static_cast<size_t>(n));
    hidden::des::decrypt_block(schedules_[0], out);
    hidden::des::encrypt_block(schedules_[1], out);
    hidden::des::decrypt_block(schedules_[2], out);
}

}  // namespace zel
