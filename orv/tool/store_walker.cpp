/*
 * Drives a scanner over a store and turns its tokens into StoreVisitor calls grouped by block.
 * StoreWalk::step takes one token, updates the state of the walk and reports it; walkStore and
 * walkBlock only repeat step until it returns false. In a whole walk a block stays open until the
 * next class header or the end marker shows where it stops, whereas a one-block walk closes it at
 * the end of the header or record and finishes there.
 */
#include "orv/tool/store_walker.h"

namespace orv::storetool {

std::string classChainText(const std::vector<StoreClass>& chain) {
    std::string text;
    const std::string* previous = nullptr;
    for (const StoreClass& entry : chain) {
        if (previous != nullptr) text += '-';
        // The namespace is written only where it changes, so the namespaces TN, TN and X give
        // "[TN]A:1-B:2-[X]C:3".
        if (previous == nullptr || *previous != entry.nameSpace)
            text += "[" + entry.nameSpace + "]";
        text += entry.tag + ":" + std::to_string(entry.version);
        previous = &entry.nameSpace;
    }
    return text;
}

namespace {

bool opensContainer(GStoreTokenKind kind) {
    switch (kind) {
        case GStoreTokenKind::referenceArray:
        case GStoreTokenKind::valueArray:
        case GStoreTokenKind::collection:
        case GStoreTokenKind::hash:
        case GStoreTokenKind::map:
            return true;
        default:
            return false;
    }
}

}  // namespace

StoreWalk::StoreWalk(std::string_view bytes, StoreVisitor& visitor)
    : scanner_(bytes), visitor_(visitor) {}

StoreWalk::StoreWalk(std::string_view bytes, std::uint64_t offset, std::uint32_t number,
                     StoreVisitor& visitor)
    : scanner_(bytes), visitor_(visitor), oneBlock_(true) {
    if (number == 0) return;
    scanner_.resumeAtRecord(offset);
    blockStart_ = offset;
    // step raises the count before it reports a record, so starting one lower makes the record
    // come out as `number`.
    records_ = number - 1;
}

void StoreWalk::endBlock(std::uint64_t at) {
    // Nothing is reported when no block is open, as at the class header that starts a one-record
    // walk.
    if (!inBlock_) return;
    visitor_.endBlock(at - blockStart_);
    inBlock_ = false;
}

bool StoreWalk::step() {
    if (over_) return false;
    const GStoreToken& token = scanner_.next();
    switch (token.kind) {
        case GStoreTokenKind::beginStore:
        case GStoreTokenKind::classSeparator:
            break;
        case GStoreTokenKind::endHeader:
        case GStoreTokenKind::endRecord:
            if (oneBlock_) {
                endBlock(scanner_.position());
                over_ = true;
            }
            break;
        case GStoreTokenKind::formatVersion:
            visitor_.beginStore(scanner_.format(), static_cast<std::uint16_t>(token.integer));
            visitor_.beginHeader();
            inBlock_ = true;
            break;
        case GStoreTokenKind::classEntry: {
            if (!inClassHeader_) {
                endBlock(token.offset);
                blockStart_ = token.offset;
                chain_.clear();
                inClassHeader_ = true;
            }
            StoreClass entry;
            // Resolved against the last entry in the chain, so this has to come before the push.
            // The strings are copied because the token's views do not last as long as the chain.
            entry.nameSpace = token.nameSpace.empty() && !chain_.empty()
                                  ? chain_.back().nameSpace
                                  : std::string(token.nameSpace);
            entry.tag = std::string(token.name);
            entry.version = token.integer;
            entry.repeatsNamespace = !token.nameSpace.empty() && !chain_.empty() &&
                                     chain_.back().nameSpace == token.nameSpace;
            chain_.push_back(std::move(entry));
            break;
        }
        case GStoreTokenKind::beginFields:
            // Every visitor names a record by its own class, the first of the chain.
            if (!inClassHeader_) scanner_.fail(token.offset, "a record without a class entry");
            inClassHeader_ = false;
            inBlock_ = true;
            visitor_.beginRecord(++records_, chain_);
            break;
        case GStoreTokenKind::endStore:
            if (oneBlock_) scanner_.fail(token.offset, "expected a record");
            endBlock(token.offset);
            visitor_.endStore(scanner_.size() - token.offset);
            break;
        case GStoreTokenKind::endOfInput:
            over_ = true;
            break;
        case GStoreTokenKind::containerEnd:
            // The depth is set rather than counted, as containers do not nest here: one end token
            // brings it back to 0.
            depth_ = 0;
            visitor_.containerEnd();
            break;
        default:
            // Reported before the depth changes, so the opening token itself has depth 0 and its
            // items have 1. An empty container opens nothing.
            visitor_.field(token, depth_);
            if (opensContainer(token.kind)) depth_ = 1;
            break;
    }
    return !over_;
}

void walkStore(std::string_view bytes, StoreVisitor& visitor) {
    StoreWalk walk(bytes, visitor);
    while (walk.step()) {
    }
}

void walkBlock(std::string_view bytes, std::uint64_t offset, std::uint32_t number,
               StoreVisitor& visitor) {
    StoreWalk walk(bytes, offset, number, visitor);
    while (walk.step()) {
    }
}

}  // namespace orv::storetool
