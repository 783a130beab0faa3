#include "orv/tool/store_diff.h"

#include <cstdint>
#include <deque>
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

/// Consecutive slots of one field and item: one reference, or a map item's key and value.
struct Element {
    std::uint32_t field = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::vector<Element> elementsOf(std::span<const ReferenceSlot> slots) {
    std::vector<Element> elements;
    for (std::size_t i = 0; i < slots.size();) {
        Element element{slots[i].field, i, i + 1};
        while (element.end < slots.size() && slots[element.end].field == slots[i].field &&
               slots[element.end].item == slots[i].item)
            ++element.end;
        elements.push_back(element);
        i = element.end;
    }
    return elements;
}

/// The step a slot adds to the path of the block holding it.
std::string stepText(bool inHeader, const ReferenceSlot& slot) {
    std::string step;
    if (inHeader && slot.field == 0 && slot.part == ReferenceSlot::Part::item)
        return "member[" + std::to_string(slot.item) + "]";
    if (inHeader) step = "header";
    step += ".field[" + std::to_string(slot.field) + "]";
    if (slot.item != kNoItem) step += "[" + std::to_string(slot.item) + "]";
    if (slot.part == ReferenceSlot::Part::mapKey) step += ".key";
    if (slot.part == ReferenceSlot::Part::mapValue) step += ".value";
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

/// The dump lines of one block, references named by the sections they point to.
class BlockLines : public StoreVisitor {
public:
    BlockLines(LineList& lines, std::string_view name, const ReferenceNamer& namer)
        : lines_(lines), name_(name), namer_(namer) {}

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
        appendFieldLine(lines_.open(), token, depth, format_, &namer_);
        lines_.close();
    }
    void containerEnd() override { lines_.add("  container end"); }

    void setFormat(GStoreFormat format) { format_ = format; }

private:
    LineList& lines_;
    std::string_view name_;
    const ReferenceNamer& namer_;
    GStoreFormat format_ = GStoreFormat::text;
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
        LineList linesA;
        LineList linesB;
        const ReferenceNamer nameInA = [this](std::uint32_t number) {
            return referenceName(a_, sectionOfA_, number);
        };
        const ReferenceNamer nameInB = [this](std::uint32_t number) {
            return referenceName(b_, sectionOfB_, number);
        };
        for (std::uint32_t s = 0; s < sections_.size(); ++s) {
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

    /// Pairs the targets of one slot of each side (either may be missing) under `parent`.
    void link(std::uint32_t parent, bool inHeader, const ReferenceSlot* slotA,
              const ReferenceSlot* slotB) {
        const bool newA = slotA != nullptr && unvisited(a_, sectionOfA_, slotA->target);
        const bool newB = slotB != nullptr && unvisited(b_, sectionOfB_, slotB->target);
        if (!newA && !newB) return;
        // A record the second store has is named by its path there.
        const ReferenceSlot& by = newB ? *slotB : *slotA;
        const std::string step = stepText(inHeader, by);
        const std::string childPath = inHeader ? step : childName(name(parent), step);
        addSection(newA ? slotA->target : kAbsent, newB ? slotB->target : kAbsent, childPath);
    }

    std::uint64_t elementPrint(const StoreIndex& index, std::span<const ReferenceSlot> slots,
                               const Element& element) const {
        std::uint64_t print = element.end - element.begin;
        for (std::size_t i = element.begin; i < element.end; ++i) {
            const std::uint32_t target = slots[i].target;
            const std::uint64_t part = index.isRecord(target) ? index.fingerprint(target)
                                       : target == 0          ? 1
                                                              : 2;
            print = print * 0x100000001B3ULL ^ part;
        }
        return print;
    }

    void linkElements(std::uint32_t parent, bool inHeader, std::span<const ReferenceSlot> slotsA,
                      const Element* elementA, std::span<const ReferenceSlot> slotsB,
                      const Element* elementB) {
        const std::size_t partsA = elementA == nullptr ? 0 : elementA->end - elementA->begin;
        const std::size_t partsB = elementB == nullptr ? 0 : elementB->end - elementB->begin;
        for (std::size_t p = 0; p < std::max(partsA, partsB); ++p)
            link(parent, inHeader, p < partsA ? &slotsA[elementA->begin + p] : nullptr,
                 p < partsB ? &slotsB[elementB->begin + p] : nullptr);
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
        const std::vector<Element> elementsA = elementsOf(slotsA);
        const std::vector<Element> elementsB = elementsOf(slotsB);
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < elementsA.size() || j < elementsB.size()) {
            const std::uint32_t fieldA = i < elementsA.size() ? elementsA[i].field : kAbsent;
            const std::uint32_t fieldB = j < elementsB.size() ? elementsB[j].field : kAbsent;
            const std::uint32_t field = std::min(fieldA, fieldB);
            std::size_t endA = i;
            while (endA < elementsA.size() && elementsA[endA].field == field) ++endA;
            std::size_t endB = j;
            while (endB < elementsB.size() && elementsB[endB].field == field) ++endB;
            std::vector<std::uint64_t> printsA;
            std::vector<std::uint64_t> printsB;
            for (std::size_t k = i; k < endA; ++k)
                printsA.push_back(elementPrint(a_, slotsA, elementsA[k]));
            for (std::size_t k = j; k < endB; ++k)
                printsB.push_back(elementPrint(b_, slotsB, elementsB[k]));
            const std::vector<AlignedPair> script = alignSequences(
                printsA.size(), printsB.size(),
                [&](std::size_t x, std::size_t y) { return printsA[x] == printsB[y]; }, true);
            for (const AlignedPair& step : script)
                linkElements(
                    s, inHeader, slotsA,
                    step.first == AlignedPair::kNone ? nullptr : &elementsA[i + step.first], slotsB,
                    step.second == AlignedPair::kNone ? nullptr : &elementsB[j + step.second]);
            i = endA;
            j = endB;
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
};

}  // namespace

bool diffStores(const StoreIndex& a, const StoreIndex& b, std::string_view nameA,
                std::string_view nameB, std::ostream& out) {
    const StoreDiff diff(a, b);
    return diff.print(out, nameA, nameB);
}

}  // namespace orv::storetool
