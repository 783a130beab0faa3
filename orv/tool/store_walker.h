#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orv/store/store_scanner.h"

namespace orv::storetool {

/// One entry of a record's class header, its namespace resolved (an entry that leaves it out
/// has the one of the entry before it).
struct StoreClass {
    std::string nameSpace;
    std::string tag;
    std::int64_t version = 0;
    /// The entry spells the namespace of the entry before it, which it could have left out.
    bool repeatsNamespace = false;
};

/// The class chain in the store's own notation: "[TN]ALF:1-Bs:2".
std::string classChainText(const std::vector<StoreClass>& chain);

/// What a walk over a store reports, block by block: the header block first, then one block
/// per record. Tokens are handed over as the scanner gives them; their views die with the call.
class StoreVisitor {
public:
    virtual ~StoreVisitor() = default;
    virtual void beginStore(GStoreFormat /*format*/, std::uint16_t /*version*/) {}
    virtual void beginHeader() {}
    virtual void beginRecord(std::uint32_t /*number*/, const std::vector<StoreClass>& /*chain*/) {}
    /// A field or container item; `depth` is 1 inside a container, else 0.
    virtual void field(const GStoreToken& /*token*/, int /*depth*/) {}
    virtual void containerEnd() {}
    /// The block that began last is over; `bytes` counts it with the blanks and line ends up
    /// to the next block.
    virtual void endBlock(std::uint64_t /*bytes*/) {}
    /// The store's end marker: `bytes` from it to the end of the input.
    virtual void endStore(std::uint64_t /*bytes*/) {}
};

/// Scans `bytes` once, in place, and reports every block as it is scanned, so memory stays
/// bounded by one record's class chain. Throws `GStoreError` at the first malformed token,
/// after reporting everything before it.
void walkStore(std::string_view bytes, StoreVisitor& visitor);

/// Reports one block again, scanning nothing before it: the header (`number` 0, reported after
/// `beginStore`), or record `number`, whose block a walk of the same bytes found at `offset`
/// (the blocks lie end to end from offset 0, so the sum of the `endBlock` bytes before it).
/// Throws `GStoreError` when no such block starts there.
void walkBlock(std::string_view bytes, std::uint64_t offset, std::uint32_t number,
               StoreVisitor& visitor);

/// `walkStore` or `walkBlock` a token at a time, for a caller that reads two stores in step.
class StoreWalk {
public:
    /// The walk of the whole store.
    StoreWalk(std::string_view bytes, StoreVisitor& visitor);
    /// The walk of one block, as `walkBlock` takes it.
    StoreWalk(std::string_view bytes, std::uint64_t offset, std::uint32_t number,
              StoreVisitor& visitor);

    /// Scans one token and reports what it makes to the visitor; false once the walk is over
    /// (and on every later call). Throws `GStoreError` at a malformed token.
    bool step();

private:
    void endBlock(std::uint64_t at);

    GStoreScanner scanner_;
    StoreVisitor& visitor_;
    std::vector<StoreClass> chain_;
    std::uint64_t blockStart_ = 0;
    std::uint32_t records_ = 0;
    int depth_ = 0;
    bool oneBlock_ = false;
    bool inBlock_ = false;
    bool inClassHeader_ = false;
    bool over_ = false;
};

}  // namespace orv::storetool
