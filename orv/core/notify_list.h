#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orv {

/// A callback of a `GNotifyList`: called with the list's sender value and the firing's argument.
/// What the argument points to is fixed by the list's owner (an atom for the atom lists, a
/// change record for container observers).
using GNotifyCallback = std::function<void(std::int32_t sender, void* argument)>;

/// A list of callbacks fired together.
///
/// A firing calls the entries present when it starts, in the order they were added; entries
/// added meanwhile wait for the next firing. A list never fires into itself. Clearing the list,
/// or destroying it, from inside one of its own callbacks ends that firing cleanly: the
/// remaining entries are skipped, and the cleared entries stay alive until the firing is over
/// so that a callback never outlives its own closure.
class GNotifyList {
public:
    explicit GNotifyList(std::int32_t sender = 0) noexcept : sender_(sender) {}
    ~GNotifyList();

    GNotifyList(const GNotifyList&) = delete;
    GNotifyList& operator=(const GNotifyList&) = delete;

    /// Creates the list in `slot` when it is empty, then sets its sender.
    static GNotifyList& ensure(std::unique_ptr<GNotifyList>& slot, std::int32_t sender);

    void add(GNotifyCallback callback);
    /// Fires with the list's own sender value.
    void fire(void* argument) { fireAs(sender_, argument); }
    /// Fires with `sender` in place of the list's own sender value.
    void fireAs(std::int32_t sender, void* argument);
    /// Frees every entry; a firing in progress skips the ones it has not reached yet.
    void clear() noexcept;

    std::int32_t sender() const noexcept { return sender_; }
    void setSender(std::int32_t sender) noexcept { sender_ = sender; }
    std::size_t count() const noexcept { return entries_.size(); }
    bool isIdle() const noexcept { return idle_; }

    /// Whether this list is on the process-wide stack of lists being fired.
    bool isFiring() const noexcept;
    /// The list fired most recently among those still firing, or null.
    static GNotifyList* firingTop() noexcept;

private:
    struct Entry {
        GNotifyCallback callback;
    };
    struct Firing;
    static Firing* firingStackTop_;

    std::vector<std::unique_ptr<Entry>> entries_;
    std::int32_t sender_;
    bool idle_ = true;
};

}  // namespace orv
