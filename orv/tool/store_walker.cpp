#include "orv/tool/store_walker.h"

namespace orv::storetool {

std::string classChainText(const std::vector<StoreClass>& chain) {
    std::string text;
    const std::string* previous = nullptr;
    for (const StoreClass& entry : chain) {
        if (previous != nullptr) text += '-';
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

namespace {

/// What a walk reports: the whole store, or the one block it was started at.
enum class WalkSpan { store, block };

void walk(GStoreScanner& scanner, StoreVisitor& visitor, std::uint64_t blockStart,
          std::uint32_t records, WalkSpan span) {
    std::vector<StoreClass> chain;
    bool inBlock = false;
    bool inClassHeader = false;
    int depth = 0;
    const auto endBlock = [&](std::uint64_t at) {
        if (!inBlock) return;
        visitor.endBlock(at - blockStart);
        inBlock = false;
    };
    for (;;) {
        const GStoreToken& token = scanner.next();
        switch (token.kind) {
            case GStoreTokenKind::beginStore:
            case GStoreTokenKind::classSeparator:
                break;
            case GStoreTokenKind::endHeader:
            case GStoreTokenKind::endRecord:
                if (span == WalkSpan::block) {
                    endBlock(scanner.position());
                    return;
                }
                break;
            case GStoreTokenKind::formatVersion:
                visitor.beginStore(scanner.format(), static_cast<std::uint16_t>(token.integer));
                visitor.beginHeader();
                inBlock = true;
                break;
            case GStoreTokenKind::classEntry: {
                if (!inClassHeader) {
                    endBlock(token.offset);
                    blockStart = token.offset;
                    chain.clear();
                    inClassHeader = true;
                }
                StoreClass entry;
                entry.nameSpace = token.nameSpace.empty() && !chain.empty()
                                      ? chain.back().nameSpace
                                      : std::string(token.nameSpace);
                entry.tag = std::string(token.name);
                entry.version = token.integer;
                entry.repeatsNamespace = !token.nameSpace.empty() && !chain.empty() &&
                                         chain.back().nameSpace == token.nameSpace;
                chain.push_back(std::move(entry));
                break;
            }
            case GStoreTokenKind::beginFields:
                // Every visitor names a record by its own class, the first of the chain.
                if (!inClassHeader) scanner.fail(token.offset, "a record without a class entry");
                inClassHeader = false;
                inBlock = true;
                visitor.beginRecord(++records, chain);
                break;
            case GStoreTokenKind::endStore:
                if (span == WalkSpan::block) scanner.fail(token.offset, "expected a record");
                endBlock(token.offset);
                visitor.endStore(scanner.size() - token.offset);
                break;
            case GStoreTokenKind::endOfInput:
                return;
            case GStoreTokenKind::containerEnd:
                depth = 0;
                visitor.containerEnd();
                break;
            default:
                visitor.field(token, depth);
                if (opensContainer(token.kind)) depth = 1;
                break;
        }
    }
}

}  // namespace

void walkStore(std::string_view bytes, StoreVisitor& visitor) {
    GStoreScanner scanner(bytes);
    walk(scanner, visitor, 0, 0, WalkSpan::store);
}

void walkBlock(std::string_view bytes, std::uint64_t offset, std::uint32_t number,
               StoreVisitor& visitor) {
    GStoreScanner scanner(bytes);
    if (number == 0) {
        walk(scanner, visitor, 0, 0, WalkSpan::block);
        return;
    }
    scanner.resumeAtRecord(offset);
    walk(scanner, visitor, offset, number - 1, WalkSpan::block);
}

}  // namespace orv::storetool
