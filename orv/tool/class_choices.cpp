/*
 * Settles what the ambiguous tokens of a binary record mean by letting the record's registered
 * class read it and noting which visit took each one. beginRecord only marks the offset; the first
 * question runs learnRecord, which checks the class header against the registry, makes an instance
 * and sends a RecordReading through its describeAll. answerAt then hands the noted answers out
 * through a cursor that only moves forward, so questions must come in token order. When the class
 * cannot read the record, the reason is kept as text and thrown at each question until the next
 * beginRecord.
 */
#include "orv/tool/class_choices.h"

#include <limits>
#include <type_traits>
#include <utility>

#include "orv/base/error.h"
#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/class_info.h"
#include "orv/core/handle_array.h"
#include "orv/core/value_visits.h"
#include "orv/store/detail/binary_layout.h"

namespace orv::storetool {
namespace {

using Answer = RegisteredClassChoices::Answer;

/// The record is not what its class reads.
struct NotAsTheClassReads {
    // The reason alone; learnRecord puts the class name in front of it.
    std::string what;
};

// One class of the record's header with the version stored there. The descriptor belongs to the
// registry and is not owned.
struct VersionEntry {
    const GClassInfo* descriptor;
    std::uint16_t version;
};

/// Reads one record into a fresh atom of its class and notes how each shared token was taken.
/// References stand for one placeholder atom (or null for number 0): the record's other atoms
/// are not read. It rewrites references as a reader does but asks no container to re-sort, so
/// no comparator ever meets a placeholder; the visits a class makes do not depend on the order
/// of its elements.
class RecordReading final : public GValueVisits<RecordReading> {
public:
    RecordReading(GStoreScanner& scanner, std::vector<VersionEntry> versions,
                  std::vector<Answer>& answers, GAtom& placeholder)
        : GValueVisits(GArchiveKind::swizzle, GVisitMode::contents),
          scanner_(scanner),
          versions_(std::move(versions)),
          answers_(answers),
          placeholder_(placeholder) {}

    // Gives the class the version the record was written with, so that it reads the fields of that
    // version. A class the header does not list gets its registered version.
    std::uint16_t classVersion(const GClassInfo& descriptor) override {
        for (const VersionEntry& entry : versions_)
            if (entry.descriptor->answersFor(descriptor)) return entry.version;
        return descriptor.version();
    }
    void checkCount(std::uint32_t count, std::uint32_t minBytesEach) override {
        // The product is taken in 64 bits because 32 would wrap: 0x40000000 elements of 4 bytes
        // would come to 0 and pass.
        if (std::uint64_t{count} * minBytesEach > scanner_.size() - scanner_.position())
            fail("the class asks for " + std::to_string(count) + " elements the record lacks");
    }

    GArchive& visitString(std::string& value) override {
        value.assign(take(GStoreTokenKind::string, "a string").text);
        return *this;
    }
    // Holders, plain pointers and links take no token, so the field stays as the new instance has
    // it and the scanner does not move.
    GArchive& visitHolder(GAtom*&) override { return *this; }
    GArchive& visitPointer(GAtom*&) override { return *this; }
    GArchive& visitLink(GAtomLink&) override { return *this; }
    GArchive& visitHandle(GAtomPtr& handle) override {
        const GStoreToken& token = take(GStoreTokenKind::reference, "a reference");
        assign(handle, token.number, token.mode, token.shownModes);
        return *this;
    }
    GArchive& visitHandleArray(GHandleArray& array) override {
        const GStoreToken& token = take(GStoreTokenKind::referenceArray, "a reference array");
        const std::uint32_t count = token.count;
        const auto mode = withShown(array.mode(), token.mode, token.shownModes);
        if (count != array.count()) array.resize(count);
        // The mode is settled before the entries are filled, while a resized array holds no
        // placeholder from this record yet.
        if (mode != array.mode()) array.setMode(mode);
        for (GAtomPtr& entry : array) {
            const GStoreToken& reference = take(GStoreTokenKind::reference, "a reference");
            // With no shown bits, withShown returns the entry's own mode, so the stored mode has
            // no effect here. The same holds for the elements of collections, hashes and maps.
            assign(entry, reference.number, reference.mode, 0);
        }
        take(GStoreTokenKind::containerEnd, "the reference array end");
        return *this;
    }

    // The class walks the elements itself here. The array's mode is left alone, and unlike the
    // collections no frame is pushed, so endHandleArray pops none.
    GArchive& beginHandleArray(std::uint8_t&, std::uint32_t& count) override {
        open(GStoreTokenKind::referenceArray, "a reference array", count);
        return *this;
    }
    GArchive& endHandleArray() override {
        close();
        return *this;
    }
    GArchive& beginCollection(std::uint8_t& mode, std::uint32_t& count) override {
        open(GStoreTokenKind::collection, "a collection", count);
        pushCollectionFrame(mode, count);
        return *this;
    }
    GArchive& endCollection() override {
        // The end token is taken before the frame goes, so an element the class failed to read
        // shows up here as a mismatch.
        close();
        popFrame();
        return *this;
    }
    GArchive& beginHashCollection(std::uint8_t& mode, std::uint32_t& count) override {
        open(GStoreTokenKind::hash, "a hash collection", count);
        pushCollectionFrame(mode, count);
        return *this;
    }
    GArchive& endHashCollection() override {
        close();
        popFrame();
        return *this;
    }
    // An answer is noted only when open meets a real map token. An empty map comes as an
    // emptyContainer token, open returns false, and there is nothing to answer for it.
    GArchive& beginMapCollection(std::uint8_t& keyMode, std::uint8_t& valueMode, bool& mapFlag,
                                 std::uint32_t& count) override {
        // The modes and the flag stay the class's, as a reader leaves them: they are what the
        // map is written with.
        if (open(GStoreTokenKind::map, "a map collection", count))
            answers_.push_back({scanner_.current().offset, keyMode, valueMode, mapFlag});
        pushMapFrame(keyMode, valueMode, mapFlag, count);
        return *this;
    }
    GArchive& endMapCollection() override {
        close();
        popFrame();
        return *this;
    }
    GArchive& visitCollectionElement(GAtomPtr& element) override {
        const GStoreToken& token = take(GStoreTokenKind::collectionItem, "a collection item");
        assign(element, token.number, token.mode, 0);
        countElement();
        return *this;
    }
    GArchive& visitHashElement(std::int32_t& key, GAtomPtr& element) override {
        const GStoreToken& token = take(GStoreTokenKind::hashItem, "a hash item");
        key = static_cast<std::int32_t>(token.integer);
        assign(element, token.number, token.mode, 0);
        countElement();
        return *this;
    }
    GArchive& visitMapElement(GAtomPtr& key, GAtomPtr& value) override {
        const GStoreToken& token = take(GStoreTokenKind::mapItem, "a map item");
        const std::uint32_t valueNumber = token.valueNumber;
        assign(key, token.number, token.mode, 0);
        // The item's single mode goes with the key; the value gets 0 with no shown bits and so
        // keeps its own mode.
        assign(value, valueNumber, 0, 0);
        countElement();
        return *this;
    }

    /// Throws unless the record ends where the class's fields do.
    void finish() { take(GStoreTokenKind::endRecord, "the record end"); }

private:
    friend GValueVisitAccess;

    // Takes the bits marked in shown from stored and the rest from field: field 0101, stored 0010
    // and shown 0011 give 0100 | 0010 = 0110. With shown 0 the result is field unchanged.
    static std::uint8_t withShown(std::uint8_t field, std::uint8_t stored, std::uint8_t shown) {
        return static_cast<std::uint8_t>((field & ~shown) | (stored & shown));
    }

    // Unwinds through the class's own describing code to learnRecord, which drops the answers
    // collected so far.
    [[noreturn]] void fail(std::string what) { throw NotAsTheClassReads{std::move(what)}; }

    // The token is consumed even when its kind is wrong; that does no harm, since fail gives up
    // the whole record.
    const GStoreToken& take(GStoreTokenKind kind, std::string_view expected) {
        const GStoreToken& token = scanner_.next();
        if (token.kind != kind)
            fail("the class reads " + std::string(expected) + " where the record has " +
                 std::string(tokenKindName(token.kind)) + " at byte offset " +
                 std::to_string(token.offset));
        return token;
    }

    void assign(GAtomPtr& reference, std::uint32_t number, std::uint8_t stored,
                std::uint8_t shown) {
        // Record numbers are not resolved: number 0 gives null and each other number the same
        // placeholder, as only the presence of an atom matters here.
        GAtom* atom = number == 0 ? nullptr : &placeholder_;
        const std::uint8_t mode = withShown(reference.mode(), stored, shown);
        if (mode != reference.mode()) {
            // The reference is emptied first, so that the atom it holds is let go under the mode
            // it was taken in.
            reference.assign(nullptr);
            reference.setMode(mode);
        }
        if (reference.get() != atom) reference.assign(atom);
    }

    // Starts a container and pushes whether an end token will close it. An emptyContainer token
    // may stand for each kind but a reference array; it sets count to 0 and has no end token, so
    // close must not look for one.
    bool open(GStoreTokenKind kind, std::string_view what, std::uint32_t& count) {
        const GStoreToken& token = scanner_.next();
        if (token.kind == GStoreTokenKind::emptyContainer &&
            kind != GStoreTokenKind::referenceArray) {
            count = 0;
            withEnd_.push_back(false);
            return false;
        }
        if (token.kind != kind)
            fail("the class reads " + std::string(what) + " where the record has " +
                 std::string(tokenKindName(token.kind)) + " at byte offset " +
                 std::to_string(token.offset));
        count = token.count;
        withEnd_.push_back(true);
        return true;
    }
    void close() {
        // The flags form a stack, so nested containers close in reverse order of opening, and only
        // those opened by a token of their own take an end token.
        if (withEnd_.empty()) return;
        const bool withEnd = withEnd_.back();
        withEnd_.pop_back();
        if (withEnd) take(GStoreTokenKind::containerEnd, "the container end");
    }

    template <GValueKind K>
    GValueType<K> readValue() {
        using T = GValueType<K>;
        const GStoreToken& token = scanner_.next();
        if (!token.carries(K))
            fail("the class reads a " + std::string(detail::storeValue(K).name) +
                 " where the record has " + std::string(tokenKindName(token.kind)) + " of tag " +
                 std::to_string(token.tag) + " at byte offset " + std::to_string(token.offset));
        if constexpr (std::is_floating_point_v<T>) {
            T value{};
            if (!token.realValue(value)) fail("a real value out of the range of its field");
            return value;
        } else {
            // Checked before the cast, which would otherwise cut the value silently: 300 in an
            // unsigned 8-bit field would become 44.
            if (token.integer < std::numeric_limits<T>::min() ||
                token.integer > std::numeric_limits<T>::max())
                fail("value " + std::to_string(token.integer) + " out of the range of its field");
            // This tag serves both a bool and a signed char, so only the kind of the visit tells
            // them apart: 1 is noted for Bool and 0 for SChar. As the scanner moves forward, the
            // answers come out sorted by offset.
            if (token.tag == detail::kSCharTag && (K == GValueKind::Bool || K == GValueKind::SChar))
                answers_.push_back({token.offset, K == GValueKind::Bool ? std::uint8_t{1} : 0});
            return static_cast<T>(token.integer);
        }
    }

    template <GValueKind K>
    void visitValue(GValueType<K>& value) {
        value = readValue<K>();
    }

    template <GValueKind K>
    void visitValues(GValueArray<GValueType<K>>& array) {
        // A kind without an array tag has no array form: nothing is taken and the array stays as
        // it is.
        if constexpr (detail::storeValue(K).arrayTag != 0) {
            const GStoreToken& token = take(GStoreTokenKind::valueArray, "a value array");
            if (!token.carriesArrayOf(K))
                fail("the class reads an array of another element type at byte offset " +
                     std::to_string(token.offset));
            const auto tag = static_cast<std::uint8_t>(token.arrayType);
            // Int and long arrays share these tags, so the element type of the visit decides: Long
            // and ULong note 1, the others 0.
            if (tag == detail::kIntArrayTag || tag == detail::kUIntArrayTag) {
                const bool isLong = K == GValueKind::Long || K == GValueKind::ULong;
                answers_.push_back({token.offset, isLong ? std::uint8_t{1} : 0});
            }
            const std::uint32_t count = token.count;
            if (count != array.count()) array.resize(count);
            // Elements come as tokens of their own, so each passes the kind and range checks of
            // readValue.
            for (GValueType<K>& element : array) element = readValue<K>();
            take(GStoreTokenKind::containerEnd, "the array end");
        }
    }

    GStoreScanner& scanner_;
    std::vector<VersionEntry> versions_;
    std::vector<Answer>& answers_;
    // Not owned: learnRecord holds the atom for as long as this reading lasts.
    GAtom& placeholder_;
    // For each container open: whether an end token closes it.
    std::vector<bool> withEnd_;
};

// Gives the spelling used in messages: "ORV" and "GTypeSeq" become "[ORV]GTypeSeq".
std::string spelled(std::string_view nameSpace, std::string_view tag) {
    return "[" + std::string(nameSpace) + "]" + std::string(tag);
}

}  // namespace

RegisteredClassChoices::RegisteredClassChoices(std::string_view bytes) : scanner_(bytes) {}

RegisteredClassChoices::~RegisteredClassChoices() = default;

// Drops the last record's answers and reason. Reading waits for the first question, so a record
// without ambiguous tokens never has an instance made.
void RegisteredClassChoices::beginRecord(std::uint64_t offset) {
    record_ = offset;
    learned_ = false;
    unknown_.clear();
    answers_.clear();
    next_ = 0;
}

void RegisteredClassChoices::learnRecord() {
    // Set before the reading starts, so a record its class cannot read is tried once and later
    // questions get the kept reason.
    learned_ = true;
    scanner_.resumeAtRecord(record_);
    std::vector<VersionEntry> versions;
    std::string_view nameSpace;
    const GClassInfo* expected = nullptr;
    for (const GStoreToken* entry = &scanner_.next();;) {
        // An entry without a namespace takes that of the entry before it, so the last one given is
        // carried along.
        if (!entry->nameSpace.empty()) nameSpace = entry->nameSpace;
        const GClassInfo* info = GClassNamespace::findClass(nameSpace, entry->name);
        const std::string name = spelled(nameSpace, entry->name);
        if (info == nullptr) {
            unknown_ = "no class for " + name;
            return;
        }
        // An older version is accepted, since the class is told of it through classVersion; a
        // newer one may have fields the registered class does not know.
        if (entry->integer > info->version()) {
            unknown_ = "the record gives " + name + " version " + std::to_string(entry->integer) +
                       ", newer than the registered " + std::to_string(info->version());
            return;
        }
        // The header must list the record's class and then its bases in order. For D with base B,
        // whose base is GAtom, the entries D, B pass: D sets expected to B, and B sets it to
        // GAtom, hence to null. A third entry then fails here, and a header with D alone fails
        // after the loop.
        if (!versions.empty() && (expected == nullptr || !info->answersFor(*expected))) {
            unknown_ = "the registered class of the record has no base class " + name;
            return;
        }
        // The walk follows the registered class's own bases, also where the entry was matched
        // through answersFor.
        expected = versions.empty() ? info->base() : expected->base();
        // GAtom is not expected in the header, so reaching it ends the chain.
        if (expected == &GAtom::classDescriptor) expected = nullptr;
        versions.push_back({info, static_cast<std::uint16_t>(entry->integer)});
        // The loop ends with beginFields consumed, so the first token RecordReading takes is the
        // first field.
        if (scanner_.next().kind == GStoreTokenKind::beginFields) break;
        // The scan that gave the record's offset found a class entry after each separator.
        entry = &scanner_.next();
    }
    if (expected != nullptr) {
        unknown_ = "the record's class header lacks the base class " + std::string(expected->tag());
        return;
    }
    // The first entry is the class of the record itself; the later ones are its bases.
    const GClassInfo& made = *versions.front().descriptor;
    // The placeholder outlives the atom, whose references of any mode may name it.
    GAtomPtr placeholder(GAtom::classDescriptor.CreateInstance(), GMode::normal);
    GAtomPtr atom(made.CreateInstance(), GMode::normal);
    if (!atom || !placeholder) throwInsufficientMemory();
    RecordReading reading(scanner_, std::move(versions), answers_, *placeholder);
    try {
        atom->describeAll(reading);
        reading.finish();
    } catch (const NotAsTheClassReads& fault) {
        // Answers noted before the mismatch are dropped too, as a class that fails partway may
        // have taken the earlier tokens wrongly.
        answers_.clear();
        unknown_ =
            "class " + std::string(made.className()) + " does not read the record: " + fault.what;
    }
}

// Finds the answer at the token's exact offset, passing over earlier ones nobody asked for. With
// answers at 10, 25 and 40, a question at 25 skips 10 and leaves the cursor on 40; asking for 10
// or 25 after that throws.
const RegisteredClassChoices::Answer& RegisteredClassChoices::answerAt(const GStoreToken& token) {
    if (!learned_) learnRecord();
    if (!unknown_.empty()) throw TokenWriteError(token.offset, unknown_);
    while (next_ < answers_.size() && answers_[next_].offset < token.offset) ++next_;
    if (next_ == answers_.size() || answers_[next_].offset != token.offset)
        throw TokenWriteError(token.offset, "the record's class reads no field there");
    // The reference stays good until beginRecord clears the answers.
    return answers_[next_++];
}

// An Answer does not say what sort of token it came from, so the caller must ask the question that
// fits the token.
bool RegisteredClassChoices::byteIsBool(const GStoreToken& token) {
    return answerAt(token).value != 0;
}

bool RegisteredClassChoices::arrayIsLong(const GStoreToken& token) {
    return answerAt(token).value != 0;
}

void RegisteredClassChoices::mapModes(const GStoreToken& token, std::uint8_t& keyMode,
                                      std::uint8_t& valueMode) {
    const Answer& answer = answerAt(token);
    // The class would write a map proper, and the token writer keeps the record's flag.
    if (answer.mapFlag)
        throw TokenWriteError(token.offset,
                              "the record's class holds a map proper where the record does not");
    // Written only after the flag check, so the caller's modes are untouched when this throws.
    keyMode = answer.value;
    valueMode = answer.valueMode;
}

}  // namespace orv::storetool
