#include "zel_fixed_block_pool.h"

#include <new>

namespace zel {

static_assert(sizeof(void*) <= 8, "a free cell keeps its link in the first 8 bytes");

fixed_block_pool::~fixed_block_pool() {
    block_header* block = _blocks;
    while (block != nullptr) {
        block_header* previous = block->previous;
        ::operator delete(block);
        block = previous;
    }
}

void fixed_block_pool::init(std::uint32_t cell_size, std::uint32_t cells_per_block) {
    std::uint64_t rounded = (static_cast<std::uint64_t>(cell_size < 8 ? 8 : cell_size) + 7) & ~std::uint64_t{7};
    _cell_size = static_cast<std::uint32_t>(rounded);
    _cells_per_block = cells_per_block;
    _block_size = static_cast<std::size_t>(rounded * cells_per_block + 8);
}

void* fixed_block_pool::allocate() {
    if (_free == nullptr) {
        auto* raw = static_cast<unsigned char*>(::operator new(_block_size));
        auto* block = new (raw) block_header{_blocks};
        _blocks = block;
        unsigned char* cell = raw + 8;
        for (std::uint32_t i = 0; i < _cells_per_block; ++i, cell += _cell_size) {
            _free = new (cell) free_cell{_free};
        }
    }
    free_cell* head = _free;
    _free = head->next;
    return head;
}

void fixed_block_pool::release(void* cell) noexcept { _free = new (cell) free_cell{_free}; }

}  // namespace zel
