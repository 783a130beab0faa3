#include "orv/store/store_reader.h"

#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "orv/base/error.h"
#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/class_info.h"
#include "orv/core/handle_array.h"
#include "orv/core/process_notifications.h"
#include "orv/database/database.h"
#include "orv/database/database_header.h"
#include "orv/database/molecule.h"
#include "orv/graph/closure_archive.h"
#include "orv/store/detail/binary_layout.h"
#include "orv/store/store_sink.h"

namespace orv {

namespace {

// A field's mode with the bits the store shows taken from `stored`; the others stay as the
// field has them.
constexpr std::uint8_t withShownModes(std::uint8_t field, std::uint8_t stored,
                                      std::uint8_t shown) noexcept {
    return static_cast<std::uint8_t>((field & ~shown) | (stored & shown));
}

// Whether an integer token's value fits a field of type `T`. A token as wide as the field holds
// the field's bits, unless not every pattern of them is a value of the field (a bool in a
// byte); a text number has no width at all.
template <class T>
constexpr bool integerFits(const GStoreToken& token) noexcept {
    constexpr std::int64_t low = std::numeric_limits<T>::min();
    constexpr std::int64_t high = std::numeric_limits<T>::max();
    constexpr bool fillsWidth =
        std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0) == 8 * sizeof(T);
    const bool checked = token.width != sizeof(T) || !fillsWidth;
    return !checked || (token.integer >= low && token.integer <= high);
}

// Test-only switch of `read`'s stand-ins for a staged header.
bool readHeaderOnce = true;

// Whether some process-wide list would hear the staging molecule and its set open and close.
bool processListsListen() noexcept {
    for (const GProcessEvent event :
         {GProcessEvent::firstOpened, GProcessEvent::closed, GProcessEvent::reopened})
        if (processNotifyList(event) != nullptr) return true;
    return false;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw GStoreError(path + ": cannot open the store for reading", 0);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw GStoreError(path + ": reading the store failed", bytes.size());
    return bytes;
}

std::string readWholeSource(GStoreSink& source) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const std::size_t got = source.read(sizeof(chunk), chunk);
        if (got == 0) break;
        bytes.append(chunk, got);
    }
    if (source.error() != 0) throw GStoreError("reading the store source failed", bytes.size());
    return bytes;
}

// Empties every reference an atom holds, so that atoms of a failed load that refer to one
// another in cycles can die when the loader lets go of them.
class GReleaseArchive final : public GArchive {
public:
    GReleaseArchive() noexcept : GArchive(GArchiveKind::reader, GVisitMode::contents) {}

    GArchive& visitHandle(GAtomPtr& handle) override {
        handle.assign(nullptr);
        return *this;
    }
    GArchive& visitHandleArray(GHandleArray& array) override {
        for (GAtomPtr& entry : array) entry.assign(nullptr);
        return *this;
    }
    GArchive& visitCollectionElement(GAtomPtr& element) override {
        element.assign(nullptr);
        return *this;
    }
    GArchive& visitHashElement(std::int32_t&, GAtomPtr& element) override {
        element.assign(nullptr);
        return *this;
    }
    GArchive& visitMapElement(GAtomPtr& key, GAtomPtr& value) override {
        key.assign(nullptr);
        value.assign(nullptr);
        return *this;
    }
};

void releaseAll(std::vector<GAtomPtr>& atoms) noexcept {
    try {
        GReleaseArchive release;
        for (GAtomPtr& atom : atoms)
            if (atom) atom->describeAll(release);
    } catch (...) {
        // A release that cannot finish leaves a cycle behind; it must not leave an exception
        // escaping a cleanup path too.
    }
    atoms.clear();
}

}  // namespace

GStoreReader::GStoreReader(std::string_view bytes)
    : GValueVisits(GArchiveKind::reader, GVisitMode::contents),
      bytes_(bytes),
      format_(GStoreScanner::detect(bytes)) {}

GStoreReader::GStoreReader(std::string owned, bool)
    : GValueVisits(GArchiveKind::reader, GVisitMode::contents),
      owned_(std::move(owned)),
      bytes_(owned_),
      format_(GStoreScanner::detect(bytes_)) {}

GStoreReader::GStoreReader(const GStoreFile& file) : GStoreReader(readWholeFile(file.path), true) {}

GStoreReader::GStoreReader(GStoreSink& source) : GStoreReader(readWholeSource(source), true) {}

GStoreReader::~GStoreReader() = default;

void GStoreReader::release(std::vector<GAtomPtr>& atoms) noexcept {
    releaseAll(atoms);
}

// ---- passes ----

void GStoreReader::setReadsHeaderOnce(bool enabled) noexcept {
    readHeaderOnce = enabled;
}

std::vector<GAtomPtr> GStoreReader::load(const GStoreHeader& header) {
    return loadRecords(header, false);
}

std::vector<GAtomPtr> GStoreReader::loadRecords(const GStoreHeader& header,
                                                bool skipsUnfailingHeader) {
    std::vector<GAtomPtr> atoms;
    try {
        createAtoms(atoms);
        fillAtoms(atoms);
        if (header && skipsUnfailingHeader && headerHoldsEachRecordOnce(atoms.size())) {
            // What the staging read would note: a counted reference to every record.
            heldByHeader_.assign(atoms.size(), true);
            heldCount_ = atoms.size();
        } else if (header) {
            atoms_ = &atoms;
            readHeader(header);
            if (refusal_) failRefusedEntry(0, 0);
        }
    } catch (...) {
        refusal_.reset();
        while (hasOpenFrame()) popFrame();
        openContainers_.clear();
        versions_.clear();
        setCurrentAtom(nullptr);
        scanner_ = nullptr;
        atoms_ = nullptr;
        releaseAll(atoms);
        throw;
    }
    atoms_ = nullptr;
    scanner_ = nullptr;
    return atoms;
}

void GStoreReader::read(GDatabase& database) {
    // The header is read once into a molecule of no database, so a bad header is found before
    // anything joins the target. Read into the target, the same bytes meet the same atoms, yet
    // a class's `setDatabase` or an allocation may still fail there: the database reads it into
    // a stand-in of its root and takes it over only once it is whole.
    GAtomPtr staging(GMolecule::classDescriptor.CreateInstance(), GMode::normal);
    if (!staging) throwInsufficientMemory();
    auto& molecule = static_cast<GMolecule&>(*staging);
    // A header that cannot fail and holds each record once need not be staged: its staging
    // read would take one handle on each record, open and close a set and its nodes, and let
    // go of it all again (below) before any class's code runs. The reader's handles keep every
    // record open meanwhile, so that closes nothing, and each ring gets back the place it had.
    // Only where no process list would hear the set and its nodes open and close.
    const bool skipsUnfailingHeader = readHeaderOnce && !processListsListen();
    notesHeaderHolds_ = true;
    std::vector<GAtomPtr> atoms;
    try {
        atoms = loadRecords(
            [&molecule](GArchive& archive, std::uint16_t level) {
                describeDatabaseHeader(molecule, archive, level);
            },
            skipsUnfailingHeader);
    } catch (...) {
        notesHeaderHolds_ = false;
        heldByHeader_.clear();
        throw;
    }
    notesHeaderHolds_ = false;
    // What the header holds through counted references is reached and stays alive, so when
    // that is every record (as in every store a database writes) the walks along the
    // references have nothing to find, and the staging molecule has served once it checked the
    // header. It dies here, before any class's code runs again: a later failure then lets go
    // of the records in the reader's order, not in its set's.
    const bool holdsEveryRecord = headerHoldsEveryRecord(atoms.size());
    heldByHeader_.clear();
    if (holdsEveryRecord) staging.assign(nullptr);
    std::vector<GAtomPtr> unheld;
    try {
        if (!holdsEveryRecord) {
            if (formatVersion_ >= GFormatLevel::members) checkEveryRecordReached(molecule, atoms);
            unheld = unheldAtoms(molecule, atoms);
            checkNoReferenceOutlivesItsReferent(molecule, atoms, unheld);
        }
        // Every atom joins before the header touches the target: adoption allocates its walk,
        // and one that ran out of memory half-way through the members would leave some of them
        // in. Last record first: a store numbers what an atom holds after it, so most referents
        // have joined already and adoption stays shallow.
        for (std::size_t i = atoms.size(); i-- > 0;) atoms[i]->setDatabase(&database);
        atoms_ = &atoms;
        readHeader([&database](GArchive& archive, std::uint16_t level) {
            database.loadHeader(archive, level);
        });
        atoms_ = nullptr;
        scanner_ = nullptr;
    } catch (...) {
        refusal_.reset();
        atoms_ = nullptr;
        scanner_ = nullptr;
        while (hasOpenFrame()) popFrame();
        openContainers_.clear();
        releaseAll(unheld);
        releaseAll(atoms);
        throw;
    }
    // What no counted reference of the database holds dies with the reader's handles; emptying
    // its references first lets the cycles among it die too.
    releaseAll(unheld);
}

bool GStoreReader::headerHoldsEveryRecord(std::size_t records) const noexcept {
    return heldByHeader_.size() == records && heldCount_ == records;
}

bool GStoreReader::headerHoldsEachRecordOnce(std::size_t records) const {
    if (formatVersion_ < GFormatLevel::members) return false;
    // The records were scanned already, so the bytes raise nothing here; anything the read
    // would meet differently from these tokens sends it the full way.
    try {
        GStoreScanner scanner(bytes_);
        scanner.next();
        scanner.next();
        const GStoreToken& open = scanner.next();
        const bool withEnd = open.kind == GStoreTokenKind::collection;
        if (!withEnd && open.kind != GStoreTokenKind::emptyContainer) return false;
        if ((withEnd ? open.count : 0) != records) return false;
        std::vector<bool> seen(records, false);
        for (std::size_t i = 0; i < records; ++i) {
            const GStoreToken& item = scanner.next();
            if (item.kind != GStoreTokenKind::collectionItem) return false;
            // An empty item or a repeat is one the set leaves out, which the read refuses.
            const std::uint32_t number = item.number;
            if (number == 0 || number > records || seen[number - 1]) return false;
            seen[number - 1] = true;
        }
        if (withEnd && scanner.next().kind != GStoreTokenKind::containerEnd) return false;
        if (formatVersion_ >= GFormatLevel::stampAndIndex) {
            const GStoreToken& stamp = scanner.next();
            if (!stamp.carries(GValueKind::ULong) || !integerFits<std::uint32_t>(stamp))
                return false;
            // The binary store writes an empty index as a table of no pairs.
            const GStoreToken& index = scanner.next();
            if (index.kind == GStoreTokenKind::hash) {
                if (index.count != 0 || scanner.next().kind != GStoreTokenKind::containerEnd)
                    return false;
            } else if (index.kind != GStoreTokenKind::emptyContainer) {
                return false;
            }
        }
        return scanner.next().kind == GStoreTokenKind::endHeader;
    } catch (...) {
        return false;
    }
}

void GStoreReader::checkEveryRecordReached(GAtom& header,
                                           const std::vector<GAtomPtr>& atoms) const {
    // A database's store holds only what its members reach. A record nothing reaches would
    // join the database without belonging to it, and in a cycle outlive it.
    GClosureArchive reach;
    reach.collect(&header);
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (reach.result().contains(atoms[i].get())) continue;
        GStoreScanner(bytes_).fail(recordOffsets_[i], "record " + std::to_string(i + 1) +
                                                          " is reached from no stored member");
    }
}

namespace {

/// Collects what counted references reach from the roots: what stays alive on its own.
class GCountedClosureArchive : public GClosureArchive {
public:
    GArchive& visitHandle(GAtomPtr& handle) override {
        if ((handle.mode() & GMode::counted) != 0) GClosureArchive::visitHandle(handle);
        return *this;
    }
    GArchive& visitHandleArray(GHandleArray& array) override {
        if ((array.mode() & GMode::counted) != 0) GClosureArchive::visitHandleArray(array);
        return *this;
    }
};

/// Looks for a reference that would outlive its referent: one that neither counts nor sits in
/// the referent's ring, to an atom that dies when the reader lets go of it. Nothing would tell
/// its holder, so it would be left pointing at a dead atom.
class GDanglingReferenceArchive final : public GArchive {
public:
    explicit GDanglingReferenceArchive(const std::unordered_set<const GAtom*>& dying) noexcept
        : GArchive(GArchiveKind::closure, GVisitMode::contents), dying_(dying) {}

    GArchive& visitHandle(GAtomPtr& handle) override {
        note(handle);
        return *this;
    }
    GArchive& visitHandleArray(GHandleArray& array) override {
        for (const GAtomPtr& entry : array) note(entry);
        return *this;
    }

    /// The first referent found that way; null when there is none.
    const GAtom* found() const noexcept { return found_; }

private:
    void note(const GAtomPtr& handle) {
        constexpr std::uint8_t kKeepsOrIsTold = GMode::counted | GMode::ringLinked;
        if (found_ == nullptr && handle.get() != nullptr && (handle.mode() & kKeepsOrIsTold) == 0 &&
            dying_.contains(handle.get()))
            found_ = handle.get();
    }

    const std::unordered_set<const GAtom*>& dying_;
    const GAtom* found_ = nullptr;
};

}  // namespace

void GStoreReader::checkNoReferenceOutlivesItsReferent(GMolecule& header,
                                                       const std::vector<GAtomPtr>& atoms,
                                                       const std::vector<GAtomPtr>& unheld) const {
    if (unheld.empty()) return;
    std::unordered_set<const GAtom*> dying;
    dying.reserve(unheld.size());
    for (const GAtomPtr& atom : unheld) dying.insert(atom.get());
    const auto recordOf = [&atoms](const GAtom* atom) {
        std::size_t index = 0;
        while (index < atoms.size() && atoms[index].get() != atom) ++index;
        return index;
    };
    // The header and every atom that stays; what dies may point anywhere.
    for (std::size_t holder = 0; holder <= atoms.size(); ++holder) {
        GDanglingReferenceArchive check(dying);
        if (holder == 0) {
            describeDatabaseHeader(header, check, formatVersion_);
        } else {
            GAtom& atom = *atoms[holder - 1];
            if (dying.contains(&atom)) continue;
            atom.describeAll(check);
        }
        if (check.found() == nullptr) continue;
        const std::string referent = "record " + std::to_string(recordOf(check.found()) + 1);
        const std::string who = holder == 0 ? "the header" : "record " + std::to_string(holder);
        GStoreScanner(bytes_).fail(holder == 0 ? 0 : recordOffsets_[holder - 1],
                                   who + " holds " + referent +
                                       " through a reference that neither counts nor is "
                                       "ring-linked, and nothing counted keeps " +
                                       referent + " alive");
    }
}

std::vector<GAtomPtr> GStoreReader::unheldAtoms(GAtom& header, const std::vector<GAtomPtr>& atoms) {
    GCountedClosureArchive reach;
    reach.collect(&header);
    std::size_t count = 0;
    for (const GAtomPtr& atom : atoms) count += reach.result().contains(atom.get()) ? 0 : 1;
    std::vector<GAtomPtr> unheld;
    unheld.reserve(count);
    for (const GAtomPtr& atom : atoms)
        if (!reach.result().contains(atom.get())) unheld.emplace_back(atom.get(), GMode::normal);
    return unheld;
}

void GStoreReader::createAtoms(std::vector<GAtomPtr>& atoms) {
    recordOffsets_.clear();
    GStoreScanner scanner(bytes_);
    scanner_ = &scanner;
    take(GStoreTokenKind::beginStore, "the store marker");
    formatVersion_ = static_cast<std::uint16_t>(
        take(GStoreTokenKind::formatVersion, "the format version").integer);
    while (take().kind != GStoreTokenKind::endHeader) {
        if (scanner.current().kind == GStoreTokenKind::endOfInput) fail("expected the header end");
    }
    for (;;) {
        const GStoreToken& first = take();
        if (first.kind == GStoreTokenKind::endStore) break;
        if (first.kind != GStoreTokenKind::classEntry) scanner.failExpected(first, "a record");
        recordOffsets_.push_back(first.offset);
        readClassEntries(scanner, true, &atoms);
        while (take().kind != GStoreTokenKind::endRecord) {
        }
    }
    take(GStoreTokenKind::endOfInput, "the end of the input");
    scanner_ = nullptr;
}

void GStoreReader::readClassEntries(GStoreScanner& scanner, bool create,
                                    std::vector<GAtomPtr>* atoms) {
    versions_.clear();
    const GClassInfo* expected = nullptr;
    std::string_view nameSpace;
    bool firstEntry = true;
    for (;;) {
        const GStoreToken& entry = scanner.current();
        if (!entry.nameSpace.empty()) nameSpace = entry.nameSpace;
        if (firstEntry && entry.nameSpace.empty())
            fail("the first class entry must name its namespace");
        const GClassInfo* info = lookUpClass(nameSpace, entry.name);
        if (info == nullptr) failUnknownClass(nameSpace, entry.name);
        if (entry.integer > info->version())
            fail("class [" + std::string(nameSpace) + "]" + std::string(entry.name) + " version " +
                 std::to_string(entry.integer) + " is newer than the registered version " +
                 std::to_string(info->version()));
        if (firstEntry) {
            expected = info;
        } else if (expected == nullptr || !info->answersFor(*expected)) {
            fail("class [" + std::string(nameSpace) + "]" + std::string(entry.name) +
                 " is not the next base class of the record's class");
        }
        versions_.push_back({info, static_cast<std::uint16_t>(entry.integer)});
        firstEntry = false;
        expected = expected->base();
        if (expected == &GAtom::classDescriptor) expected = nullptr;
        const GStoreToken& after = take();
        if (after.kind == GStoreTokenKind::beginFields) break;
        if (after.kind != GStoreTokenKind::classSeparator)
            scanner.failExpected(after, "a class separator or the fields");
        take(GStoreTokenKind::classEntry, "a class entry");
    }
    if (expected != nullptr)
        fail("the class header ends before the class chain does (missing " +
             std::string(expected->tag()) + ")");
    if (!create) return;
    const GClassInfo& made = *versions_.front().descriptor;
    GAtomPtr atom(made.CreateInstance(), GMode::normal);
    if (!atom) throwInsufficientMemory();
    atoms->push_back(std::move(atom));
}

const GClassInfo* GStoreReader::lookUpClass(std::string_view nameSpace, std::string_view tag) {
    // A store names few classes, each in most of its records: the registry is asked once per
    // class, the records after that find it here.
    for (const KnownClass& known : knownClasses_)
        if (known.tag == tag && known.nameSpace == nameSpace) return known.info;
    const GClassInfo* info = GClassNamespace::findClass(nameSpace, tag);
    if (info != nullptr) knownClasses_.push_back({std::string(nameSpace), std::string(tag), info});
    return info;
}

void GStoreReader::failUnknownClass(std::string_view nameSpace, std::string_view tag) {
    const std::string spelled = "[" + std::string(nameSpace) + "]" + std::string(tag);
    const std::string registered =
        GClassNamespace::find(nameSpace) == nullptr
            ? "no class of the namespace \"" + std::string(nameSpace) + "\" is registered"
            : "the namespace \"" + std::string(nameSpace) + "\" has no class tagged \"" +
                  std::string(tag) + "\"";
    // The usual cause: the class's file never reached the program, as a static library's
    // files reach it only when the program names something of theirs.
    fail("unknown class " + spelled + ": " + registered +
         "; a class registers only when the file defining it is linked in: link a static "
         "library holding it whole (-Wl,--whole-archive, or $<LINK_LIBRARY:WHOLE_ARCHIVE,...> "
         "in CMake), or name its descriptor from the program");
}

// Often enough for a display redrawn a few times a second, rarely enough to cost nothing.
constexpr std::size_t kRecordsBetweenProgress = 256;

void GStoreReader::fillAtoms(std::vector<GAtomPtr>& atoms) {
    GStoreScanner scanner(bytes_);
    scanner_ = &scanner;
    atoms_ = &atoms;
    take(GStoreTokenKind::beginStore, "the store marker");
    take(GStoreTokenKind::formatVersion, "the format version");
    while (take().kind != GStoreTokenKind::endHeader) {
    }
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        take(GStoreTokenKind::classEntry, "a record");
        readClassEntries(scanner, false, nullptr);
        setCurrentAtom(atoms[i].get());
        atoms[i]->describeAll(*this);
        setCurrentAtom(nullptr);
        // A container that kept its rules by leaving an entry out: a store loses nothing.
        if (refusal_) failRefusedEntry(i + 1, recordOffsets_[i]);
        take(GStoreTokenKind::endRecord, "the record end");
        if (progress_ && (i % kRecordsBetweenProgress == kRecordsBetweenProgress - 1))
            progress_(i + 1, atoms.size());
    }
    if (progress_) progress_(atoms.size(), atoms.size());
    versions_.clear();
    atoms_ = nullptr;
    scanner_ = nullptr;
}

void GStoreReader::readHeader(const GStoreHeader& header) {
    GStoreScanner scanner(bytes_);
    scanner_ = &scanner;
    heldByHeader_.clear();
    heldCount_ = 0;
    if (notesHeaderHolds_) heldByHeader_.assign(atoms_->size(), false);
    take(GStoreTokenKind::beginStore, "the store marker");
    take(GStoreTokenKind::formatVersion, "the format version");
    header(*this, formatVersion_);
    take(GStoreTokenKind::endHeader, "the header end");
    scanner_ = nullptr;
}

void GStoreReader::noteRefusedEntry(const GRefusedEntry& entry) noexcept {
    // A container re-sorts before its frame closes, so the innermost open one is the container.
    if (refusal_ || openContainers_.empty()) return;
    refusal_ = Refusal{openContainers_.back().offset, entry.rule, numberOf(entry.element),
                       numberOf(entry.keyAtom),       entry.key,  entry.hasKey};
}

std::uint32_t GStoreReader::numberOf(const GAtom* atom) const noexcept {
    if (atom == nullptr || atoms_ == nullptr) return 0;
    for (std::size_t i = 0; i < atoms_->size(); ++i)
        if ((*atoms_)[i].get() == atom) return static_cast<std::uint32_t>(i + 1);
    return 0;
}

namespace {

bool opensContainer(GStoreTokenKind kind) noexcept {
    return kind == GStoreTokenKind::collection || kind == GStoreTokenKind::hash ||
           kind == GStoreTokenKind::map || kind == GStoreTokenKind::referenceArray ||
           kind == GStoreTokenKind::valueArray || kind == GStoreTokenKind::emptyContainer;
}

std::string_view containerName(GStoreTokenKind kind) noexcept {
    if (kind == GStoreTokenKind::hash) return "hash collection";
    if (kind == GStoreTokenKind::map) return "map collection";
    return "collection";
}

}  // namespace

void GStoreReader::failRefusedEntry(std::size_t record, std::uint64_t from) const {
    const Refusal& refused = *refusal_;
    // Found again in the bytes, which only an error pays for: the container is counted among
    // those of its record (or the header), the entry among the container's items; of several
    // items naming the same pair, the last is one the container left out.
    GStoreScanner scanner(bytes_);
    std::uint32_t container = 0;
    GStoreTokenKind kind = GStoreTokenKind::collection;
    std::uint32_t ordinal = 0;
    std::uint32_t entry = 0;
    std::uint64_t offset = refused.containerOffset;
    const auto names = [&refused](const GStoreToken& item) {
        if (item.kind == GStoreTokenKind::mapItem)
            return item.number == refused.keyNumber && item.valueNumber == refused.elementNumber;
        if (item.number != refused.elementNumber) return false;
        if (item.kind == GStoreTokenKind::hashItem)
            return refused.hasKey && item.integer == refused.key;
        return item.kind == GStoreTokenKind::collectionItem && !refused.hasKey;
    };
    bool inside = false;
    for (const GStoreToken* token = &scanner.next(); token->kind != GStoreTokenKind::endOfInput;
         token = &scanner.next()) {
        if (token->offset < from) continue;
        if (token->offset < refused.containerOffset) {
            if (opensContainer(token->kind)) ++container;
            continue;
        }
        if (!inside) {
            ++container;
            kind = token->kind;
            inside = true;
            continue;
        }
        if (token->kind == GStoreTokenKind::containerEnd) break;
        ++ordinal;
        if (!names(*token)) continue;
        entry = ordinal;
        offset = token->offset;
    }
    std::string what = "the header";
    if (record != 0)
        what = "record " + std::to_string(record) + " (" +
               std::string((*atoms_)[record - 1]->classInfo()->className()) + ")";
    what += ", container " + std::to_string(container) + " (" + std::string(containerName(kind)) +
            "), entry " + std::to_string(entry) + " (";
    if (refused.hasKey) what += "key " + std::to_string(refused.key) + ", ";
    if (refused.keyNumber != 0) what += "key record " + std::to_string(refused.keyNumber) + ", ";
    what += "record " + std::to_string(refused.elementNumber) + "): the container allows no " +
            std::string(refused.rule) + ", and a store must not lose entries";
    scanner.fail(offset, what);
}

// ---- tokens ----

const GStoreToken& GStoreReader::take() {
    return scanner_->next();
}

const GStoreToken& GStoreReader::take(GStoreTokenKind kind, std::string_view expected) {
    const GStoreToken& token = scanner_->next();
    if (token.kind != kind) scanner_->failExpected(token, expected);
    return token;
}

void GStoreReader::fail(const std::string& what) {
    scanner_->fail(scanner_->current().offset, what);
}

GAtom* GStoreReader::resolve(std::uint32_t number) {
    if (number == 0) return nullptr;
    if (atoms_ == nullptr || number > atoms_->size())
        fail("store number " + std::to_string(number) + " is beyond the last record (" +
             std::to_string(atoms_ == nullptr ? 0 : atoms_->size()) + ")");
    return (*atoms_)[number - 1].get();
}

void GStoreReader::assignReference(GAtomPtr& reference, std::uint32_t number,
                                   std::uint8_t storedMode, std::uint8_t shownModes) {
    GAtom* atom = resolve(number);
    const std::uint8_t mode = withShownModes(reference.mode(), storedMode, shownModes);
    if (mode != reference.mode()) {
        reference.assign(nullptr);
        reference.setMode(mode);
    }
    if (reference.get() != atom) reference.assign(atom);
    if (heldByHeader_.empty() || atom == nullptr || (reference.mode() & GMode::counted) == 0)
        return;
    const auto at = static_cast<std::size_t>(number - 1);
    heldCount_ += heldByHeader_[at] ? 0 : 1;
    heldByHeader_[at] = true;
}

void GStoreReader::failOutOfRange(std::string_view name) {
    fail(std::string(name) + " out of range");
}

void GStoreReader::failOutOfRange(std::string_view name, std::int64_t value, std::int64_t low,
                                  std::int64_t high) {
    fail(std::string(name) + " " + std::to_string(value) + " out of range " + std::to_string(low) +
         " to " + std::to_string(high));
}

template <GValueKind K>
GValueType<K> GStoreReader::readValue() {
    using T = GValueType<K>;
    const GStoreToken& token = take();
    if (!token.carries(K)) scanner_->failExpectedValue(token, K);
    constexpr std::string_view name = detail::storeValue(K).name;
    if constexpr (std::is_floating_point_v<T>) {
        T value{};
        if (!token.realValue(value)) failOutOfRange(name);
        return value;
    } else {
        if (!integerFits<T>(token))
            failOutOfRange(name, token.integer, std::numeric_limits<T>::min(),
                           std::numeric_limits<T>::max());
        return static_cast<T>(token.integer);
    }
}

template <GValueKind K>
void GStoreReader::visitValue(GValueType<K>& value) {
    value = readValue<K>();
}

template <GValueKind K>
void GStoreReader::visitValues(GValueArray<GValueType<K>>& array) {
    if constexpr (detail::storeValue(K).arrayTag != 0) {
        const GStoreToken& token = take(GStoreTokenKind::valueArray, "a value array");
        if (!token.carriesArrayOf(K)) fail("value array of another element type");
        const std::uint32_t count = token.count;
        if (count != array.count()) array.resize(count);
        for (GValueType<K>& element : array) element = readValue<K>();
        take(GStoreTokenKind::containerEnd, "the array end");
    }
}

template class GArrayVisits<GStoreReader, GFormatArchive>;
template class GValueVisits<GStoreReader, GFormatArchive>;

bool GStoreReader::beginContainer(GStoreTokenKind kind, std::string_view what,
                                  std::uint32_t& count) {
    const GStoreToken& token = take();
    if (token.kind == GStoreTokenKind::emptyContainer && kind != GStoreTokenKind::referenceArray) {
        count = 0;
        openContainers_.push_back({false, token.offset});
        return false;
    }
    if (token.kind != kind) scanner_->failExpected(token, what);
    count = token.count;
    openContainers_.push_back({true, token.offset});
    return true;
}

void GStoreReader::endContainer() {
    if (openContainers_.empty()) return;
    const bool withHeader = openContainers_.back().withHeader;
    openContainers_.pop_back();
    if (withHeader) take(GStoreTokenKind::containerEnd, "the container end");
}

std::uint16_t GStoreReader::classVersion(const GClassInfo& descriptor) {
    for (const VersionEntry& entry : versions_)
        if (entry.descriptor->answersFor(descriptor)) return entry.version;
    return descriptor.version();
}

void GStoreReader::checkCount(std::uint32_t count, std::uint32_t minBytesEach) {
    if (scanner_ == nullptr) return;
    const std::uint64_t left = scanner_->size() - scanner_->position();
    if (std::uint64_t{count} * minBytesEach <= left) return;
    fail("count " + std::to_string(count) + " needs at least " +
         std::to_string(std::uint64_t{count} * minBytesEach) + " bytes, only " +
         std::to_string(left) + " left");
}

// ---- visits ----

GArchive& GStoreReader::visitHandleArray(GHandleArray& array) {
    const GStoreToken& token = take(GStoreTokenKind::referenceArray, "a reference array");
    const std::uint32_t count = token.count;
    const std::uint8_t mode = withShownModes(array.mode(), token.mode, token.shownModes);
    if (count != array.count()) array.resize(count);
    if (mode != array.mode()) array.setMode(mode);
    for (GAtomPtr& entry : array) {
        const GStoreToken& reference = take(GStoreTokenKind::reference, "a reference");
        assignReference(entry, reference.number, reference.mode, 0);
    }
    take(GStoreTokenKind::containerEnd, "the reference array end");
    return *this;
}

GArchive& GStoreReader::visitString(std::string& value) {
    value.assign(take(GStoreTokenKind::string, "a string").text);
    return *this;
}

GArchive& GStoreReader::visitHolder(GAtom*&) {
    return *this;
}
GArchive& GStoreReader::visitPointer(GAtom*&) {
    return *this;
}
GArchive& GStoreReader::visitLink(GAtomLink&) {
    return *this;
}
GArchive& GStoreReader::visitHandle(GAtomPtr& handle) {
    const GStoreToken& token = take(GStoreTokenKind::reference, "a reference");
    assignReference(handle, token.number, token.mode, token.shownModes);
    return *this;
}

// Container headers keep the modes their fields were built with: a container decides the modes of
// its own elements, and the text store cannot tell every bit anyway.
GArchive& GStoreReader::beginHandleArray(std::uint8_t&, std::uint32_t& count) {
    beginContainer(GStoreTokenKind::referenceArray, "a reference array", count);
    return *this;
}
GArchive& GStoreReader::endHandleArray() {
    endContainer();
    return *this;
}

GArchive& GStoreReader::beginCollection(std::uint8_t& mode, std::uint32_t& count) {
    beginContainer(GStoreTokenKind::collection, "a collection", count);
    pushCollectionFrame(mode, count);
    return *this;
}
GArchive& GStoreReader::endCollection() {
    endContainer();
    popFrame();
    return *this;
}

GArchive& GStoreReader::beginHashCollection(std::uint8_t& mode, std::uint32_t& count) {
    beginContainer(GStoreTokenKind::hash, "a hash collection", count);
    pushCollectionFrame(mode, count);
    return *this;
}
GArchive& GStoreReader::endHashCollection() {
    endContainer();
    popFrame();
    return *this;
}

GArchive& GStoreReader::beginMapCollection(std::uint8_t& keyMode, std::uint8_t& valueMode,
                                           bool& mapFlag, std::uint32_t& count) {
    beginContainer(GStoreTokenKind::map, "a map collection", count);
    pushMapFrame(keyMode, valueMode, mapFlag, count);
    return *this;
}
GArchive& GStoreReader::endMapCollection() {
    endContainer();
    popFrame();
    return *this;
}

GArchive& GStoreReader::visitCollectionElement(GAtomPtr& element) {
    const GStoreToken& token = take(GStoreTokenKind::collectionItem, "a collection item");
    assignReference(element, token.number, token.mode, 0);
    countElement();
    return *this;
}
GArchive& GStoreReader::visitHashElement(std::int32_t& key, GAtomPtr& element) {
    const GStoreToken& token = take(GStoreTokenKind::hashItem, "a hash item");
    key = static_cast<std::int32_t>(token.integer);
    assignReference(element, token.number, token.mode, 0);
    countElement();
    return *this;
}
GArchive& GStoreReader::visitMapElement(GAtomPtr& key, GAtomPtr& value) {
    const GStoreToken& token = take(GStoreTokenKind::mapItem, "a map item");
    const std::uint32_t valueNumber = token.valueNumber;
    assignReference(key, token.number, token.mode, 0);
    assignReference(value, valueNumber, 0, 0);
    countElement();
    return *this;
}

}  // namespace orv
