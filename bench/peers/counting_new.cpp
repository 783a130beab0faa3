#include <cstddef>
#include <new>

#include "bench/peers/peer_support.h"

// The replaced global allocation functions count what the standard containers, the intrusive
// peers' nodes and the atoms allocate, so every row's bytes come from the same measurement.
// They live apart from the counting: inlined beside it, their pairing with malloc and free
// looks mismatched to the compiler.
void* operator new(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* block = orv::peers::detail::countedMalloc(size)) return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}

void operator delete(void* block) noexcept {
    orv::peers::detail::countedFree(block);
}

void operator delete[](void* block) noexcept {
    orv::peers::detail::countedFree(block);
}

void operator delete(void* block, std::size_t) noexcept {
    orv::peers::detail::countedFree(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    orv::peers::detail::countedFree(block);
}
