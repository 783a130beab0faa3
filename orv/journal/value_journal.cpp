#include "orv/journal/value_journal.h"

#include <stdexcept>
#include <string>

#include "orv/core/atom.h"
#include "orv/core/atom_extension.h"
#include "orv/core/class_info.h"

namespace orv {

namespace {

// Empties the buffer and lets the recorder go on every way out, so a failed copy leaves the
// journal ready for the next one.
class BufferReset {
public:
    BufferReset(GJournalBuffer& buffer, GJournalRecorder& recorder) noexcept
        : buffer_(buffer), recorder_(recorder) {}
    ~BufferReset() {
        recorder_.detach();
        if (!done_) buffer_.clear();
    }
    void done() noexcept { done_ = true; }

private:
    GJournalBuffer& buffer_;
    GJournalRecorder& recorder_;
    bool done_ = false;
};

}  // namespace

void GValueJournal::copyState(GAtom& from, GAtom& to) {
    if (from.classInfo() != to.classInfo()) {
        throw std::invalid_argument("copying the state of a " +
                                    std::string(from.classInfo()->className()) + " into a " +
                                    std::string(to.classInfo()->className()));
    }
    if (from.extension() != nullptr && to.extension() == nullptr)
        to.setExtension(from.extension()->clone());
    BufferReset reset(buffer_, recorder_);
    recorder_.attach(buffer_);
    from.describeAll(recorder_);
    recorder_.detach();
    buffer_.rewind();
    to.describeAll(player_);
    buffer_.adaptAfterCopy();
    reset.done();
}

}  // namespace orv
