#include "orv/core/notify_list.h"

#include <utility>

namespace orv {

// One frame per firing in progress, on the C++ stack of the firing call. `list` becomes null
// when the list is cleared or destroyed during the firing, which is how the firing learns that it
// must not touch the list again. Entries are only ever appended or cleared all at once, so the
// entries present when a firing starts are the first `count` of the list: a firing needs no
// copy of them, and firing never allocates.
struct GNotifyList::Firing {
    GNotifyList* list;
    Firing* below;
    std::vector<std::unique_ptr<Entry>> retired;
};

constinit GNotifyList::Firing* GNotifyList::firingStackTop_ = nullptr;

GNotifyList::~GNotifyList() {
    clear();
}

GNotifyList& GNotifyList::ensure(std::unique_ptr<GNotifyList>& slot, std::int32_t sender) {
    if (!slot) slot = std::make_unique<GNotifyList>();
    slot->sender_ = sender;
    return *slot;
}

void GNotifyList::add(GNotifyCallback callback) {
    entries_.push_back(std::make_unique<Entry>(Entry{std::move(callback)}));
}

void GNotifyList::fireAs(std::int32_t sender, void* argument) {
    if (!idle_) return;
    const std::size_t count = entries_.size();
    Firing frame{this, firingStackTop_, {}};
    idle_ = false;
    // Pops the frame however the callbacks end, and leaves the list idle if it still exists.
    struct Unwind {
        Firing& frame;
        ~Unwind() {
            for (Firing** link = &firingStackTop_; *link != nullptr; link = &(*link)->below) {
                if (*link == &frame) {
                    *link = frame.below;
                    break;
                }
            }
            if (frame.list != nullptr) frame.list->idle_ = true;
        }
    } unwind{frame};
    firingStackTop_ = &frame;
    for (std::size_t i = 0; i < count && frame.list != nullptr; ++i)
        entries_[i]->callback(sender, argument);
}

void GNotifyList::clear() noexcept {
    Firing* firing = nullptr;
    for (Firing* f = firingStackTop_; f != nullptr; f = f->below) {
        if (f->list == this) {
            firing = f;
            break;
        }
    }
    if (firing == nullptr) {
        entries_.clear();
        return;
    }
    // The frame's retired entries are still empty (a frame is retired into once, since it no
    // longer names the list afterwards), so swapping needs no allocation.
    firing->retired.swap(entries_);
    firing->list = nullptr;
    idle_ = true;
}

bool GNotifyList::isFiring() const noexcept {
    for (Firing* f = firingStackTop_; f != nullptr; f = f->below) {
        if (f->list == this) return true;
    }
    return false;
}

GNotifyList* GNotifyList::firingTop() noexcept {
    for (Firing* f = firingStackTop_; f != nullptr; f = f->below) {
        if (f->list != nullptr) return f->list;
    }
    return nullptr;
}

}  // namespace orv
