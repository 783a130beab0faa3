#include "orv/tool/store_diff.h"

#include <cstdint>
#include <deque>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "orv/tool/sequence_alignment.h"
#include "orv/tool/store_dump.h"
#include "orv/tool/store_walker.h"

namespace orv::storetool {
namespace {

constexpr std::uint32_t kAbsent = 0xFFFFFFFF;
constexpr std::string_view kOldPrefix = "old:";

/// A record of the first store, of the second or of both, in the order the walk meets them.
struct Section {
    std::uint32_t a = kAbsent;
    std::uint32_t b = kAbsent;
};

/// The elements of one field of a block: an element is one reference, or a map item's key and
/// value (consecutive slots of one field and item). Elements of one size, as a container's
/// items are, are found by arithmetic, so that the header of a million members costs nothing
/// here; only a field of uneven elements keeps where each starts.
class FieldElements {
public:
    /// The elements of `field` from `slots[from]` on; none when that slot is of another field
    /// or past the end.
    FieldElements(std::span<const ReferenceSlot> slots, std::size_t from, std::uint32_t field)
        : slots_(slots), from_(from), end_(from) {
        const auto elementEnd = [&](std::size_t at) {
            const std::uint32_t item = slots[at].item;
            ++at;
            while (at < slots.size() && slots[at].field == field && slots[at].item == item) ++at;
            return at;
        };
        bool even = true;
        while (end_ < slots.size() && slots[end_].field == field) {
            const std::size_t next = elementEnd(end_);
            if (count_ == 0) size_ = next - end_;
            even = even && next - end_ == size_;
            end_ = next;
            ++count_;
        }
        if (even) return;
        starts_.reserve(count_ + 1);
        for (std::size_t at = from_; at < end_; at = elementEnd(at)) starts_.push_back(at);
        starts_.push_back(end_);
    }

    std::size_t size() const noexcept { return count_; }
    /// One past the field's last slot.
    std::size_t end() const noexcept { return end_; }
    std::span<const ReferenceSlot> operator[](std::size_t k) const {
        if (starts_.empty()) return slots_.subspan(from_ + k * size_, size_);
        return slots_.subspan(starts_[k], starts_[k + 1] - starts_[k]);
    }

private:
    std::span<const ReferenceSlot> slots_;
    std::size_t from_;
    std::size_t end_;
    std::size_t count_ = 0;
    /// The slots of each element, when they are even.
    std::size_t size_ = 0;
    std::vector<std::size_t> starts_;
};

/// An alignment held as runs of steps that continue one another (kept pairs one further on
/// both sides, or steps of one side one further on it), so that a million members aligned with
/// a few differences take a few runs.
class AlignmentRuns {
public:
    void add(const AlignedPair& step) {
        firsts_ += step.first != AlignedPair::kNone ? 1 : 0;
        seconds_ += step.second != AlignedPair::kNone ? 1 : 0;
        if (!runs_.empty() && continues(runs_.back(), step)) {
            ++runs_.back().length;
            return;
        }
        runs_.push_back({step, 1});
    }
    template <class Visit>
    void forEach(Visit visit) const {
        for (const Run& run : runs_)
            for (std::size_t k = 0; k < run.length; ++k)
                visit(AlignedPair{shifted(run.start.first, k), shifted(run.start.second, k)});
    }
    /// Steps that name an element of the first, of the second sequence.
    std::uint64_t firsts() const noexcept { return firsts_; }
    std::uint64_t seconds() const noexcept { return seconds_; }

private:
    struct Run {
        AlignedPair start;
        std::size_t length = 0;
    };
    static std::size_t shifted(std::size_t at, std::size_t k) {
        return at == AlignedPair::kNone ? at : at + k;
    }
    static bool continues(const Run& run, const AlignedPair& step) {
        return step.first == shifted(run.start.first, run.length) &&
               step.second == shifted(run.start.second, run.length);
    }

    std::vector<Run> runs_;
    std::uint64_t firsts_ = 0;
    std::uint64_t seconds_ = 0;
};

/// What a slot is to the element it belongs to.
enum class SlotPart { reference, item, mapKey, mapValue };

/// Slot `p` of the element `parts`: two slots of one item are a map item's key and value.
SlotPart partOf(std::span<const ReferenceSlot> parts, std::size_t p) {
    if (parts[p].item == kNoItem) return SlotPart::reference;
    if (parts.size() == 1) return SlotPart::item;
    return p == 0 ? SlotPart::mapKey : SlotPart::mapValue;
}

/// The step a slot adds to the path of the block holding it.
std::string stepText(bool inHeader, const ReferenceSlot& slot, SlotPart part) {
    std::string step;
    if (inHeader && slot.field == 0 && part == SlotPart::item)
        return "member[" + std::to_string(slot.item) + "]";
    if (inHeader) step = "header";
    step += ".field[" + std::to_string(slot.field) + "]";
    if (slot.item != kNoItem) step += "[" + std::to_string(slot.item) + "]";
    if (part == SlotPart::mapKey) step += ".key";
    if (part == SlotPart::mapValue) step += ".value";
    return step;
}

/// `parent` followed by `step`, a step repeated along a chain counted instead of written
/// again ("a.field[0]*3"), so that the names of a long chain stay short.
std::string childName(std::string_view parent, const std::string& step) {
    if (parent.ends_with(step)) {
        std::string name(parent);
        return name + "*2";
    }
    const std::size_t star = parent.rfind('*');
    if (star != std::string_view::npos && star >= step.size() &&
        parent.substr(star - step.size(), step.size()) == step &&
        parent.find_first_not_of("0123456789", star + 1) == std::string_view::npos) {
        const std::uint64_t count = std::stoull(std::string(parent.substr(star + 1)));
        return std::string(parent.substr(0, star + 1)) + std::to_string(count + 1);
    }
    return std::string(parent) + step;
}

/// Lines in one buffer, so that a header of a million items costs its bytes and an offset
/// each.
class LineList {
public:
    void clear() {
        text_.clear();
        ends_.clear();
    }
    std::string& open() { return text_; }
    void close() { ends_.push_back(text_.size()); }
    void add(std::string_view line) {
        text_ += line;
        close();
    }
    std::size_t size() const noexcept { return ends_.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(begin, ends_[i] - begin);
    }

private:
    std::string text_;
    std::vector<std::size_t> ends_;
};

/// Prints a unified diff with three lines of context from a stream of kept, removed and added
/// lines; the lines of one change are printed removals first.
class UnifiedWriter {
public:
    UnifiedWriter(std::ostream& out, std::string_view nameA, std::string_view nameB)
        : out_(out), nameA_(nameA), nameB_(nameB) {}

    void same(std::string_view line) {
        ++lineA_;
        ++lineB_;
        if (!inHunk_) {
            before_.emplace_back(line);
            if (before_.size() > kContext) before_.pop_front();
            return;
        }
        endChange();
        pending_.emplace_back(line);
        if (pending_.size() <= 2 * kContext) return;
        closeHunk(kContext);
        before_.assign(pending_.end() - kContext, pending_.end());
        pending_.clear();
    }
    void removed(std::string_view line) {
        openChange();
        removed_.emplace_back(line);
        ++lineA_;
        ++countA_;
    }
    void added(std::string_view line) {
        openChange();
        added_.emplace_back(line);
        ++lineB_;
        ++countB_;
    }
    void finish() {
        if (!inHunk_) return;
        endChange();
        closeHunk(std::min(pending_.size(), kContext));
    }
    bool differed() const noexcept { return differed_; }

private:
    static constexpr std::size_t kContext = 3;

    void openChange() {
        if (inHunk_) {
            for (const std::string& line : pending_) keep(line);
            pending_.clear();
            return;
        }
        if (!differed_) out_ << "--- " << nameA_ << "\n+++ " << nameB_ << '\n';
        differed_ = true;
        inHunk_ = true;
        startA_ = lineA_ - before_.size();
        startB_ = lineB_ - before_.size();
        countA_ = 0;
        countB_ = 0;
        for (const std::string& line : before_) keep(line);
        before_.clear();
    }
    void keep(const std::string& line) {
        hunk_ += ' ';
        hunk_ += line;
        hunk_ += '\n';
        ++countA_;
        ++countB_;
    }
    void endChange() {
        for (const std::string& line : removed_) hunk_.append("-").append(line).append("\n");
        for (const std::string& line : added_) hunk_.append("+").append(line).append("\n");
        removed_.clear();
        added_.clear();
    }
    static std::string range(std::uint64_t start, std::uint64_t count) {
        // An empty side names the line before the hunk, as diff does.
        if (count == 0) return std::to_string(start - 1) + ",0";
        if (count == 1) return std::to_string(start);
        return std::to_string(start) + "," + std::to_string(count);
    }
    void closeHunk(std::size_t context) {
        for (std::size_t i = 0; i < context; ++i) keep(pending_[i]);
        out_ << "@@ -" << range(startA_, countA_) << " +" << range(startB_, countB_) << " @@\n"
             << hunk_;
        hunk_.clear();
        inHunk_ = false;
    }

    std::ostream& out_;
    std::string nameA_;
    std::string nameB_;
    std::uint64_t lineA_ = 1;
    std::uint64_t lineB_ = 1;
    std::uint64_t startA_ = 0;
    std::uint64_t startB_ = 0;
    std::uint64_t countA_ = 0;
    std::uint64_t countB_ = 0;
    bool inHunk_ = false;
    bool differed_ = false;
    std::deque<std::string> before_;
    std::vector<std::string> pending_;
    std::vector<std::string> removed_;
    std::vector<std::string> added_;
    std::string hunk_;
};

/// Stands for the run of the header's member items in its lines: no dump line is a bare line
/// end, since a field's text has its line ends escaped.
constexpr std::string_view kMemberItems = "\n";

/// The dump lines of one block, references named by the sections they point to. With
/// `elideMembers`, the items of the header's first field, when it is a collection (the members
/// of a database), are left out but for one `kMemberItems` line where they stand, and counted.
/// A hash or map item's line shows its key too, which the members' alignment does not weigh,
/// so those stay lines of their own.
class BlockLines : public StoreVisitor {
public:
    BlockLines(LineList& lines, std::string_view name, const ReferenceNamer& namer,
               bool elideMembers = false)
        : lines_(lines), name_(name), namer_(namer), elideMembers_(elideMembers) {}

    void beginStore(GStoreFormat format, std::uint16_t version) override {
        format_ = format;
        lines_.open() += "store ";
        lines_.open() += format == GStoreFormat::text ? "text" : "binary";
        lines_.open() += " version " + std::to_string(version);
        lines_.close();
    }
    void beginHeader() override {
        lines_.add("");
        lines_.add("header");
    }
    void beginRecord(std::uint32_t, const std::vector<StoreClass>& chain) override {
        lines_.add("");
        std::string& line = lines_.open();
        line += "record ";
        line += name_;
        line += ' ';
        line += classChainText(chain);
        lines_.close();
    }
    void field(const GStoreToken& token, int depth) override {
        if (depth == 0) ++fields_;
        if (elideMembers_ && depth == 1 && fields_ == 1 &&
            token.kind == GStoreTokenKind::collectionItem) {
            if (memberItems_++ == 0) lines_.add(kMemberItems);
            return;
        }
        appendFieldLine(lines_.open(), token, depth, format_, &namer_);
        lines_.close();
    }
    void containerEnd() override { lines_.add("  container end"); }

    void setFormat(GStoreFormat format) { format_ = format; }
    /// The member items left out.
    std::uint64_t memberItems() const noexcept { return memberItems_; }

private:
    LineList& lines_;
    std::string_view name_;
    const ReferenceNamer& namer_;
    GStoreFormat format_ = GStoreFormat::text;
    bool elideMembers_ = false;
    std::uint32_t fields_ = 0;
    std::uint64_t memberItems_ = 0;
};

/// The dump lines of one block one at a time, scanned as they are asked for.
class LineCursor {
public:
    LineCursor(const StoreIndex& index, std::uint32_t number, std::string_view name,
               const ReferenceNamer& namer)
        : visitor_(lines_, name, namer),
          walk_(index.bytes(), index.offset(number), number, visitor_) {
        visitor_.setFormat(index.format());
    }

    /// The next line, valid until the next call. The caller knows how many there are: it has
    /// walked the block before.
    std::string_view next() {
        while (taken_ == lines_.size()) {
            lines_.clear();
            taken_ = 0;
            if (!walk_.step()) throw std::logic_error("a block gave fewer lines than before");
        }
        return lines_[taken_++];
    }

private:
    LineList lines_;
    std::size_t taken_ = 0;
    BlockLines visitor_;
    StoreWalk walk_;
};

class StoreDiff {
public:
    StoreDiff(const StoreIndex& a, const StoreIndex& b)
        : a_(a),
          b_(b),
          sectionOfA_(a.records() + 1, kAbsent),
          sectionOfB_(b.records() + 1, kAbsent) {
        // The headers are paired whatever they hold.
        addSection(0, 0, "header");
        walk();
    }

    bool print(std::ostream& out, std::string_view nameA, std::string_view nameB) const {
        UnifiedWriter writer(out, nameA, nameB);
        const ReferenceNamer nameInA = [this](std::uint32_t number) {
            return referenceName(a_, sectionOfA_, number);
        };
        const ReferenceNamer nameInB = [this](std::uint32_t number) {
            return referenceName(b_, sectionOfB_, number);
        };
        printHeader(writer, nameInA, nameInB);
        LineList linesA;
        LineList linesB;
        for (std::uint32_t s = 1; s < sections_.size(); ++s) {
            linesA.clear();
            linesB.clear();
            const Section& section = sections_[s];
            if (section.a != kAbsent) render(a_, section.a, displayName(s), nameInA, linesA);
            if (section.b != kAbsent) render(b_, section.b, displayName(s), nameInB, linesB);
            const std::vector<AlignedPair> script = alignSequences(
                linesA.size(), linesB.size(),
                [&](std::size_t i, std::size_t j) { return linesA[i] == linesB[j]; }, false);
            for (const AlignedPair& step : script) {
                if (step.first == AlignedPair::kNone)
                    writer.added(linesB[step.second]);
                else if (step.second == AlignedPair::kNone)
                    writer.removed(linesA[step.first]);
                else
                    writer.same(linesA[step.first]);
            }
        }
        writer.same("");
        writer.same("end");
        writer.finish();
        return writer.differed();
    }

private:
    /// The header's lines, aligned as text but for its member items, which follow the
    /// alignment that paired the members: their lines are scanned again as they are printed,
    /// so that a header of a million members holds no line of theirs.
    void printHeader(UnifiedWriter& writer, const ReferenceNamer& nameInA,
                     const ReferenceNamer& nameInB) const {
        LineList linesA;
        LineList linesB;
        BlockLines visitorA(linesA, "header", nameInA, true);
        BlockLines visitorB(linesB, "header", nameInB, true);
        walkBlock(a_.bytes(), 0, 0, visitorA);
        walkBlock(b_.bytes(), 0, 0, visitorB);
        const std::vector<AlignedPair> script = alignSequences(
            linesA.size(), linesB.size(),
            [&](std::size_t i, std::size_t j) { return linesA[i] == linesB[j]; }, false);
        LineCursor cursorA(a_, 0, "header", nameInA);
        LineCursor cursorB(b_, 0, "header", nameInB);
        for (const AlignedPair& step : script) {
            const bool inA = step.first != AlignedPair::kNone;
            const bool inB = step.second != AlignedPair::kNone;
            const bool membersA = inA && linesA[step.first] == kMemberItems;
            const bool membersB = inB && linesB[step.second] == kMemberItems;
            if (membersA && membersB) {
                printMembers(writer, cursorA, visitorA.memberItems(), cursorB,
                             visitorB.memberItems());
                continue;
            }
            if (inA && inB) {
                writer.same(cursorA.next());
                cursorB.next();
                continue;
            }
            if (inA)
                for (std::uint64_t k = membersA ? visitorA.memberItems() : 1; k > 0; --k)
                    writer.removed(cursorA.next());
            if (inB)
                for (std::uint64_t k = membersB ? visitorB.memberItems() : 1; k > 0; --k)
                    writer.added(cursorB.next());
        }
    }

    /// The member item lines of both headers, `itemsA` and `itemsB` of them, in the order
    /// `memberRuns_` pairs them.
    void printMembers(UnifiedWriter& writer, LineCursor& cursorA, std::uint64_t itemsA,
                      LineCursor& cursorB, std::uint64_t itemsB) const {
        // Both first fields are collections, so the alignment covers exactly their items.
        if (memberRuns_.firsts() != itemsA || memberRuns_.seconds() != itemsB)
            throw std::logic_error("the member alignment does not cover the member items");
        memberRuns_.forEach([&](const AlignedPair& step) {
            if (step.first == AlignedPair::kNone) {
                writer.added(cursorB.next());
                return;
            }
            const std::string_view lineA = cursorA.next();
            if (step.second == AlignedPair::kNone) {
                writer.removed(lineA);
                return;
            }
            const std::string_view lineB = cursorB.next();
            if (lineA == lineB) {
                writer.same(lineA);
                return;
            }
            writer.removed(lineA);
            writer.added(lineB);
        });
    }

    void render(const StoreIndex& index, std::uint32_t number, const std::string& name,
                const ReferenceNamer& namer, LineList& lines) const {
        BlockLines visitor(lines, name, namer);
        visitor.setFormat(index.format());
        walkBlock(index.bytes(), index.offset(number), number, visitor);
    }

    std::string_view name(std::uint32_t section) const {
        const std::size_t begin = section == 0 ? 0 : nameEnds_[section - 1];
        return std::string_view(names_).substr(begin, nameEnds_[section] - begin);
    }
    std::string displayName(std::uint32_t section) const {
        if (sections_[section].b == kAbsent)
            return std::string(kOldPrefix) + std::string(name(section));
        return std::string(name(section));
    }
    std::string referenceName(const StoreIndex& index, const std::vector<std::uint32_t>& sectionOf,
                              std::uint32_t number) const {
        // A reference past the last record is shown as the store holds it.
        if (!index.isRecord(number)) return "#" + std::to_string(number);
        return displayName(sectionOf[number]);
    }

    void addSection(std::uint32_t a, std::uint32_t b, std::string_view name) {
        const auto s = static_cast<std::uint32_t>(sections_.size());
        sections_.push_back({a, b});
        if (a != kAbsent) sectionOfA_[a] = s;
        if (b != kAbsent) sectionOfB_[b] = s;
        names_ += name;
        nameEnds_.push_back(names_.size());
    }

    bool unvisited(const StoreIndex& index, const std::vector<std::uint32_t>& sectionOf,
                   std::uint32_t number) const {
        return index.isRecord(number) && sectionOf[number] == kAbsent;
    }

    /// Pairs the targets of slot `p` of elements `partsA` and `partsB` (either may be
    /// shorter) under `parent`.
    void link(std::uint32_t parent, bool inHeader, std::span<const ReferenceSlot> partsA,
              std::span<const ReferenceSlot> partsB, std::size_t p) {
        const bool newA = p < partsA.size() && unvisited(a_, sectionOfA_, partsA[p].target);
        const bool newB = p < partsB.size() && unvisited(b_, sectionOfB_, partsB[p].target);
        if (!newA && !newB) return;
        // A record the second store has is named by its path there.
        const std::span<const ReferenceSlot> by = newB ? partsB : partsA;
        const std::string step = stepText(inHeader, by[p], partOf(by, p));
        const std::string childPath = inHeader ? step : childName(name(parent), step);
        addSection(newA ? partsA[p].target : kAbsent, newB ? partsB[p].target : kAbsent, childPath);
    }

    std::uint64_t elementPrint(const StoreIndex& index,
                               std::span<const ReferenceSlot> parts) const {
        std::uint64_t print = parts.size();
        for (const ReferenceSlot& slot : parts) {
            const std::uint32_t target = slot.target;
            const std::uint64_t part = index.isRecord(target) ? index.fingerprint(target)
                                       : target == 0          ? 1
                                                              : 2;
            print = print * 0x100000001B3ULL ^ part;
        }
        return print;
    }

    void linkElements(std::uint32_t parent, bool inHeader, std::span<const ReferenceSlot> partsA,
                      std::span<const ReferenceSlot> partsB) {
        for (std::size_t p = 0; p < std::max(partsA.size(), partsB.size()); ++p)
            link(parent, inHeader, partsA, partsB, p);
    }

    /// The references of section `s`, field by field; a field's items are aligned on what the
    /// records they point to hold, so that an item put in or taken out leaves the others paired.
    void expand(std::uint32_t s) {
        const Section section = sections_[s];
        const bool inHeader = s == 0;
        const std::span<const ReferenceSlot> slotsA =
            section.a == kAbsent ? std::span<const ReferenceSlot>() : a_.slots(section.a);
        const std::span<const ReferenceSlot> slotsB =
            section.b == kAbsent ? std::span<const ReferenceSlot>() : b_.slots(section.b);
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < slotsA.size() || j < slotsB.size()) {
            const std::uint32_t fieldA = i < slotsA.size() ? slotsA[i].field : kAbsent;
            const std::uint32_t fieldB = j < slotsB.size() ? slotsB[j].field : kAbsent;
            const std::uint32_t field = std::min(fieldA, fieldB);
            const FieldElements elementsA(slotsA, i, field);
            const FieldElements elementsB(slotsB, j, field);
            const bool members = inHeader && field == 0;
            // A print is a few words, made again whenever the alignment compares it.
            forEachAlignedPair(
                elementsA.size(), elementsB.size(),
                [&](std::size_t x, std::size_t y) {
                    return elementPrint(a_, elementsA[x]) == elementPrint(b_, elementsB[y]);
                },
                true,
                [&](const AlignedPair& step) {
                    linkElements(s, inHeader,
                                 step.first == AlignedPair::kNone ? std::span<const ReferenceSlot>()
                                                                  : elementsA[step.first],
                                 step.second == AlignedPair::kNone
                                     ? std::span<const ReferenceSlot>()
                                     : elementsB[step.second]);
                    // The header's member lines are printed in this alignment.
                    if (members) memberRuns_.add(step);
                });
            i = elementsA.end();
            j = elementsB.end();
        }
    }

    /// Breadth-first over the sections as they are added: no recursion, so a chain of any
    /// length is walked with a fixed stack.
    void walk() {
        std::uint32_t next = 0;
        const auto drain = [&] {
            for (; next < sections_.size(); ++next) expand(next);
        };
        drain();
        // Records no reference reaches from the header are paired among themselves, in store
        // order, and walked from.
        std::vector<std::uint32_t> restA;
        std::vector<std::uint32_t> restB;
        for (std::uint32_t r = 1; r <= a_.records(); ++r)
            if (sectionOfA_[r] == kAbsent) restA.push_back(r);
        for (std::uint32_t r = 1; r <= b_.records(); ++r)
            if (sectionOfB_[r] == kAbsent) restB.push_back(r);
        const std::vector<AlignedPair> script = alignSequences(
            restA.size(), restB.size(),
            [&](std::size_t x, std::size_t y) {
                return a_.fingerprint(restA[x]) == b_.fingerprint(restB[y]);
            },
            true);
        for (const AlignedPair& step : script) {
            const std::uint32_t ra = step.first == AlignedPair::kNone ? kAbsent : restA[step.first];
            const std::uint32_t rb =
                step.second == AlignedPair::kNone ? kAbsent : restB[step.second];
            const bool newA = ra != kAbsent && sectionOfA_[ra] == kAbsent;
            const bool newB = rb != kAbsent && sectionOfB_[rb] == kAbsent;
            if (!newA && !newB) continue;
            const std::size_t position = newB ? step.second : step.first;
            addSection(newA ? ra : kAbsent, newB ? rb : kAbsent,
                       "unreachable[" + std::to_string(position) + "]");
            drain();
        }
    }

    const StoreIndex& a_;
    const StoreIndex& b_;
    std::vector<Section> sections_;
    std::vector<std::uint32_t> sectionOfA_;
    std::vector<std::uint32_t> sectionOfB_;
    std::string names_;
    std::vector<std::size_t> nameEnds_;
    /// How the elements of the headers' first fields were paired.
    AlignmentRuns memberRuns_;
};

}  // namespace

bool diffStores(const StoreIndex& a, const StoreIndex& b, std::string_view nameA,
                std::string_view nameB, std::ostream& out) {
    const StoreDiff diff(a, b);
    return diff.print(out, nameA, nameB);
}

}  // namespace orv::storetool
