/*
 * Scans a store once and records, per block, its start offset, a hash of its content and the
 * references it makes. `walkStore` drives a visitor that appends to the vectors of `StoreIndex` as
 * blocks go by, so a block's number is simply its position in them: the header is 0 and records
 * follow in walk order. Each block must open, deliver its tokens and end before the next one
 * opens, because the hash and the field counters are shared state reset at the start of a block.
 */
#include "orv/tool/store_index.h"

#include <bit>
#include <cstring>
#include <string>

#include "orv/tool/store_walker.h"

namespace orv::storetool {
namespace {

/// A 64-bit hash fed word by word: a multiply and rotate per word mixes well enough that two
/// different blocks of one store share a fingerprint only by a rare accident, which costs a
/// diff no correctness (equal fingerprints only guide which records are paired).
class Hash {
public:
    // For a given state, different words give different states, since multiplying by an odd
    // constant, rotating and adding can all be undone modulo 2^64. Order counts too.
    void add(std::uint64_t word) noexcept {
        state_ ^= word * 0x9E3779B97F4A7C15ULL;
        state_ = std::rotl(state_, 27) * 0xC2B2AE3D27D4EB4FULL + 0x165667B19E3779F9ULL;
    }
    // The length goes in first, so "ab" then "c" differs from "a" then "bc", and the zero padding
    // of the last word cannot be mistaken for real zero bytes. Words are read in the machine's
    // byte order.
    void add(std::string_view bytes) noexcept {
        add(bytes.size());
        while (bytes.size() >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes.data(), 8);
            add(word);
            bytes.remove_prefix(8);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, bytes.data(), bytes.size());
        add(tail);
    }
    std::uint64_t value() const noexcept { return state_ ^ (state_ >> 31); }

private:
    std::uint64_t state_ = 0x243F6A8885A308D3ULL;
};

}  // namespace

/// The references an index takes: one more would not be counted in 32 bits.
constexpr std::size_t kMaxSlots = 0xFFFFFFFF;

// Stays outside the unnamed namespace: the friend declaration in `StoreIndex` names
// `orv::storetool::IndexBuilder`, and a class in there would be a different one without access.
class IndexBuilder : public StoreVisitor {
public:
    explicit IndexBuilder(StoreIndex& index) : index_(index) {}

    void beginStore(GStoreFormat format, std::uint16_t version) override {
        index_.format_ = format;
        index_.version_ = version;
    }
    void beginHeader() override { beginBlock(); }
    void beginRecord(std::uint32_t, const std::vector<StoreClass>& chain) override {
        beginBlock();
        for (const StoreClass& entry : chain) {
            hash_.add(entry.nameSpace);
            hash_.add(entry.tag);
            hash_.add(static_cast<std::uint64_t>(entry.version));
        }
    }
    void field(const GStoreToken& token, int depth) override {
        hash_.add(static_cast<std::uint64_t>(token.kind) << 8 | static_cast<std::uint64_t>(depth));
        // Only a token at depth 0 starts a field. Deeper tokens keep the `field_` of their opener,
        // and items count from 0 again in each field.
        if (depth == 0) {
            field_ = fields_++;
            item_ = 0;
        }
        switch (token.kind) {
            case GStoreTokenKind::integer:
            case GStoreTokenKind::character:
                hash_.add(static_cast<std::uint64_t>(token.integer));
                return;
            case GStoreTokenKind::real:
                hash_.add(std::bit_cast<std::uint64_t>(token.real));
                hash_.add(token.text);
                return;
            case GStoreTokenKind::string:
                hash_.add(token.text);
                return;
            case GStoreTokenKind::reference:
                // Only whether the target is null enters the hash: mode 2 gives 5 for record 57
                // and for record 90, but 4 for null. The number itself goes to the slot.
                hash_.add(std::uint64_t{token.mode} << 1 | (token.number != 0 ? 1 : 0));
                slot(kNoItem, token.number);
                return;
            case GStoreTokenKind::collectionItem:
            case GStoreTokenKind::hashItem:
                hash_.add(std::uint64_t{token.mode} << 1 | (token.number != 0 ? 1 : 0));
                if (token.kind == GStoreTokenKind::hashItem)
                    hash_.add(static_cast<std::uint64_t>(token.integer));
                slot(depth == 0 ? kNoItem : item_++, token.number);
                return;
            case GStoreTokenKind::mapItem:
                hash_.add(std::uint64_t{token.mode} << 1 | (token.number != 0 ? 1 : 0));
                hash_.add(std::uint64_t{token.valueMode} << 1 | (token.valueNumber != 0 ? 1 : 0));
                // Key and value share one item, so only the second call advances `item_`.
                slot(item_, token.number);
                slot(item_++, token.valueNumber);
                return;
            default:
                // A container's opener: its count and modes; a value array's numbers come as
                // integer and real tokens of their own.
                hash_.add(std::uint64_t{token.mode} | std::uint64_t{token.valueMode} << 8 |
                          std::uint64_t{token.mapFlag} << 16 |
                          std::uint64_t{static_cast<std::uint8_t>(token.arrayType)} << 24 |
                          std::uint64_t{token.count} << 32);
                return;
        }
    }
    void containerEnd() override { hash_.add(0xE0D); }
    void endBlock(std::uint64_t bytes) override {
        index_.fingerprints_.push_back(hash_.value());
        // The end of this block's slots is the start of the next one's. With 0, 3 and 2 references
        // in blocks 0 to 2, the starts are 0, 0, 3, 5, and block 2 owns slots 3 and 4.
        index_.slotStarts_.push_back(static_cast<std::uint32_t>(index_.slots_.size()));
        next_ += bytes;
    }

private:
    void beginBlock() {
        index_.offsets_.push_back(next_);
        hash_ = Hash{};
        fields_ = 0;
    }
    void slot(std::uint32_t item, std::uint32_t target) {
        // Keeps the narrowing to 32 bits in `endBlock` lossless. `next_` still holds the start of
        // the current block here.
        if (index_.slots_.size() == kMaxSlots)
            throw GStoreError("more than " + std::to_string(kMaxSlots) + " references in one store",
                              next_);
        index_.slots_.push_back({field_, item, target});
    }

    StoreIndex& index_;
    Hash hash_;
    std::uint64_t next_ = 0;
    std::uint32_t fields_ = 0;
    std::uint32_t field_ = 0;
    std::uint32_t item_ = 0;
};

StoreIndex::StoreIndex(std::string_view bytes) : bytes_(bytes) {
    // Must precede the walk: `slots` reads entries `number` and `number + 1`, so there is one more
    // start than blocks.
    slotStarts_.push_back(0);
    IndexBuilder builder(*this);
    walkStore(bytes, builder);
}

}  // namespace orv::storetool
