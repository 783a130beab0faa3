/*
 * Copies a store token by token into a formatter for the target form, text or binary.
 * writeStoreByTokens scans the input and hands each token to TokenStoreWriter::write, which checks
 * it and makes the matching formatter call. Tokens of a binary store carry tags that fix width and
 * sign, while those of a text store do not and take the separate text methods. Elements of a value
 * array are gathered until the container ends and then written in one call; other items pass
 * straight through. Where the binary form leaves open what the text form must show, a TokenChoices
 * object is asked, and a refused token leaves as a TokenWriteError that the driver completes with
 * the record's number and class.
 */
#include "orv/tool/token_store_writer.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>

#include "orv/store/binary_token_formatter.h"
#include "orv/store/detail/binary_layout.h"
#include "orv/store/text_token_formatter.h"
#include "orv/tool/class_choices.h"
#include "orv/tool/progress_line.h"

namespace orv::storetool {
namespace {

using namespace orv::detail;

// Both ends are included. They are 64 bits wide so that 4294967295, the top of the unsigned 32-bit
// range, and negative lower ends fit the same type.
struct TagRange {
    std::int64_t low;
    std::int64_t high;
};

/// The values a scalar tag's payload holds; false for a tag that is no integer scalar.
bool integerRange(std::uint8_t tag, TagRange& range) {
    switch (tag) {
        // A scalar tag and its array tag share one range, so a caller that accepts only one of the
        // two has to tell them apart itself, as value() does.
        case kSCharTag:
        case kSCharArrayTag:
            range = {-128, 127};
            return true;
        // Only the array form of bool has a tag of its own; a single bool arrives under kSCharTag
        // and is told apart in value().
        case kBoolArrayTag:
            range = {0, 1};
            return true;
        case kUCharTag:
        case kUCharArrayTag:
            range = {0, 255};
            return true;
        case kShortTag:
        case kShortArrayTag:
            range = {std::numeric_limits<std::int16_t>::min(),
                     std::numeric_limits<std::int16_t>::max()};
            return true;
        case kUShortTag:
        case kUShortArrayTag:
            range = {0, std::numeric_limits<std::uint16_t>::max()};
            return true;
        case kIntTag:
        case kIntArrayTag:
            range = {std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::int32_t>::max()};
            return true;
        case kUIntTag:
        case kUIntArrayTag:
            range = {0, std::numeric_limits<std::uint32_t>::max()};
            return true;
        default:
            // The range is left as it was, so it means something only after a true result.
            return false;
    }
}

// Scalar and array tags both count as real here, as in integerRange.
bool isRealTag(std::uint8_t tag) {
    return tag == kFloatTag || tag == kDoubleTag || tag == kFloatArrayTag || tag == kDoubleArrayTag;
}

// The cast does not check anything, so callers make sure beforehand that the elements fit:
// element() tests each against the range of its tag, and putTextArray tests the lowest and
// highest. Without that, 300 cast to an unsigned byte would become 44.
template <class T>
std::vector<T> elementsAs(const std::vector<std::int64_t>& values) {
    std::vector<T> out;
    out.reserve(values.size());
    for (const std::int64_t value : values) out.push_back(static_cast<T>(value));
    return out;
}

// Used to narrow gathered reals to float; double arrays are handed over as they are.
template <class T>
std::vector<T> elementsAs(const std::vector<double>& values) {
    std::vector<T> out;
    out.reserve(values.size());
    for (const double value : values) out.push_back(static_cast<T>(value));
    return out;
}

std::string tagText(std::uint8_t tag) {
    // to_string takes the byte as a number, so tag 9 reads "tag 9" and not as a control character.
    return "tag " + std::to_string(tag);
}

}  // namespace

// The choices are kept as a plain pointer and remain the caller's, so they must outlive the
// writer. With null, a token whose meaning the target form needs but the binary store does not
// tell is refused.
TokenStoreWriter::TokenStoreWriter(GStoreSink& sink, GStoreFormat target, TokenChoices* choices)
    : target_(target), choices_(choices) {
    if (target == GStoreFormat::binary) {
        formatter_ = std::make_unique<GBinaryTokenFormatter>();
    } else {
        formatter_ = std::make_unique<GTextTokenFormatter>();
    }
    formatter_->setSink(&sink);
}

TokenStoreWriter::~TokenStoreWriter() = default;

// write() already delivers after each record and at the end of the input, so a plain copy has no
// need to call this.
void TokenStoreWriter::deliver() {
    formatter_->deliver();
}

// write() does not look at this state, so a caller that feeds tokens has to ask for it, at the
// latest after the last one.
bool TokenStoreWriter::isFailed() const {
    return formatter_->isFailed();
}

// Always throws, with the token's offset in the source store. Callers rely on this: code after a
// refused check runs only for tokens that passed it.
void TokenStoreWriter::refuse(const GStoreToken& token, const std::string& what) const {
    throw TokenWriteError(token.offset, what);
}

template <class Answer>
bool TokenStoreWriter::ask(const GStoreToken& token, const std::string& shared, Answer answer) {
    // `shared` says why the token is ambiguous. Without choices it is the whole message; otherwise
    // it becomes the first half when the answer cannot be given either.
    if (choices_ == nullptr) refuse(token, shared);
    try {
        return answer();
    } catch (const TokenWriteError& unknown) {
        // The new error carries the offset of the token being written, whatever offset the
        // answer's own error had. Exceptions of other types pass through unchanged.
        refuse(token, shared + "; " + unknown.what());
    }
}

void TokenStoreWriter::write(const GStoreToken& token) {
    // Tested before the kind, because the same kinds mean different things inside and outside a
    // container: an integer is an array element here and a field below.
    if (inContainer_) {
        element(token);
        return;
    }
    switch (token.kind) {
        case GStoreTokenKind::beginStore:
            formatter_->beginStore();
            return;
        case GStoreTokenKind::formatVersion:
            // Only a binary store's version carries the tag of the unsigned short it is; a
            // text store's tokens go to a text store only, as that spells them.
            textTokens_ = token.tag == 0;
            // The version token comes ahead of the values, so this refusal falls before a value is
            // written. Text to text, binary to binary and binary to text go on; text to binary
            // stops here.
            if (textTokens_ && target_ == GStoreFormat::binary)
                refuse(token,
                       "a text store's tokens do not tell the width, sign or kind of its values");
            if (!textTokens_ && token.tag != kUShortTag)
                refuse(token, "a format version of " + tagText(token.tag));
            // Checked before the cast, which would otherwise turn 70000 into 4464 without a word.
            if (token.integer < 0 || token.integer > std::numeric_limits<std::uint16_t>::max())
                refuse(token, "format version " + std::to_string(token.integer) + " out of range");
            formatter_->putUShort(static_cast<std::uint16_t>(token.integer));
            return;
        case GStoreTokenKind::endHeader:
            formatter_->endHeader();
            return;
        case GStoreTokenKind::classEntry:
            // The namespace is passed on as the token spells it, empty if the entry left it out,
            // and is not resolved as StoreWalk resolves it.
            formatter_->classHeader(token.nameSpace, token.name,
                                    static_cast<std::uint16_t>(token.integer));
            return;
        case GStoreTokenKind::classSeparator:
            formatter_->classSeparator();
            return;
        case GStoreTokenKind::beginFields:
            formatter_->beginFields();
            return;
        case GStoreTokenKind::endRecord:
            formatter_->endRecord();
            // As the store stream does: a record reaches the sink whole before the next begins.
            formatter_->deliver();
            return;
        case GStoreTokenKind::endStore:
            formatter_->endStore();
            return;
        case GStoreTokenKind::endOfInput:
            // Pushes out what was written after the last record, such as the end marker.
            formatter_->deliver();
            return;
        case GStoreTokenKind::integer:
        case GStoreTokenKind::real:
        case GStoreTokenKind::string:
        case GStoreTokenKind::reference:
            // From here the source form decides: tagged values are checked against their tag in
            // value(), untagged ones only against what the text form can hold.
            if (textTokens_) return textValue(token);
            value(token);
            return;
        case GStoreTokenKind::character:
            if (!textTokens_) refuse(token, "a character token in a binary store");
            return textValue(token);
        case GStoreTokenKind::referenceArray:
        case GStoreTokenKind::valueArray:
        case GStoreTokenKind::collection:
        case GStoreTokenKind::hash:
        case GStoreTokenKind::map:
        // Goes through open() like the others, but does not put the writer into the container
        // state.
        case GStoreTokenKind::emptyContainer:
            open(token);
            return;
        default:
            // Container items and a stray container end arrive here when no container is open.
            refuse(token, std::string("a ") + std::string(tokenKindName(token.kind)) +
                              " token outside a container");
    }
}

// Writes one tagged value outside a container. The tag, not the size of the number, selects the
// formatter call, so each branch first makes sure that tag and token kind agree.
void TokenStoreWriter::value(const GStoreToken& token) {
    if (token.kind == GStoreTokenKind::string) {
        if (token.tag != kStringTag) refuse(token, "a string without the binary string tag");
        formatter_->putString(token.text);
        return;
    }
    if (token.kind == GStoreTokenKind::reference) {
        if (token.tag != kReferenceTag) refuse(token, "a reference without the binary tag");
        formatter_->putReference(token.mode, token.number);
        return;
    }
    if (token.kind == GStoreTokenKind::real) {
        // A float widened to the token's double narrows back to the same value.
        if (token.tag == kFloatTag) return formatter_->putFloat(static_cast<float>(token.real));
        if (token.tag == kDoubleTag) return formatter_->putDouble(token.real);
        refuse(token, "a real value of " + tagText(token.tag));
    }
    TagRange range{};
    // integerRange accepts array tags as well, so they are ruled out by name; a single value under
    // kIntArrayTag is refused.
    if (token.kind != GStoreTokenKind::integer || !integerRange(token.tag, range) ||
        token.tag == kBoolArrayTag || token.tag == kSCharArrayTag || token.tag == kUCharArrayTag ||
        token.tag == kShortArrayTag || token.tag == kUShortArrayTag || token.tag == kIntArrayTag ||
        token.tag == kUIntArrayTag)
        refuse(token, "an integer value of " + tagText(token.tag));
    // Makes the narrowing casts in the switch lossless: 256 under kUCharTag, for instance, stops
    // here.
    if (token.integer < range.low || token.integer > range.high)
        refuse(token, "value " + std::to_string(token.integer) + " out of the range of " +
                          tagText(token.tag));
    switch (token.tag) {
        case kSCharTag: {
            // Only 0 and 1 leave a doubt. A byte of -5 or 7 cannot be a bool, so it is written as
            // a signed byte without asking.
            const bool maybeBool = token.integer == 0 || token.integer == 1;
            // Bools and signed bytes share the binary form; the text store writes them apart.
            if (target_ == GStoreFormat::text && maybeBool &&
                ask(token,
                    "a byte of tag 9 holding " + std::to_string(token.integer) +
                        " is a bool or a signed 8-bit value, which the text store writes "
                        "differently, and the binary store does not say which",
                    [&] { return choices_->byteIsBool(token); }))
                return formatter_->putBool(token.integer != 0);
            return formatter_->putSChar(static_cast<std::int8_t>(token.integer));
        }
        case kUCharTag:
            return formatter_->putUChar(static_cast<std::uint8_t>(token.integer));
        case kShortTag:
            return formatter_->putShort(static_cast<std::int16_t>(token.integer));
        case kUShortTag:
            return formatter_->putUShort(static_cast<std::uint16_t>(token.integer));
        case kIntTag:
            // A single 32-bit value is written as a long without asking; the int or long question
            // comes up only for arrays.
            return formatter_->putLong(static_cast<std::int32_t>(token.integer));
        default:
            // Only kUIntTag is left, since the checks above let just the six scalar tags through.
            return formatter_->putULong(static_cast<std::uint32_t>(token.integer));
    }
}

void TokenStoreWriter::open(const GStoreToken& token) {
    // The end token does not repeat the kind and count, so close() takes them from here. The zero
    // tag and false clear what an earlier array left behind.
    open_ = Open{token.kind, token.count, 0, false};
    if (textTokens_) return textOpen(token);
    switch (token.kind) {
        case GStoreTokenKind::emptyContainer:
            if (token.tag != kTerminator) refuse(token, "an empty container without its byte");
            // Written as a collection of no items, opened and closed at once. The return skips the
            // switch to the container state, since no end token is awaited.
            formatter_->openCollection(0, 0);
            formatter_->closeCollection(0);
            return;
        case GStoreTokenKind::referenceArray:
            if (token.tag != kReferenceArrayTag) refuse(token, "a reference array without its tag");
            formatter_->openReferenceArray(token.count, token.mode);
            break;
        case GStoreTokenKind::collection:
            if (token.tag != kCollectionTag) refuse(token, "a collection without its tag");
            formatter_->openCollection(token.count, token.mode);
            break;
        case GStoreTokenKind::hash:
            if (token.tag != kHashTag) refuse(token, "a hash collection without its tag");
            formatter_->openHash(token.count, token.mode);
            break;
        case GStoreTokenKind::map: {
            if (token.tag != kMapTag) refuse(token, "a map collection without its tag");
            // Copies, because the token is const and the answer may replace both modes before the
            // map is opened.
            std::uint8_t keyMode = token.mode;
            std::uint8_t valueMode = token.valueMode;
            // A map proper shows propagate whatever its modes; an empty map shows no marker.
            if (target_ == GStoreFormat::text && !token.mapFlag && token.count != 0)
                ask(token,
                    "a map collection that is no map proper shows whether its modes propagate "
                    "in the text store, and the binary store does not keep it",
                    [&] {
                        choices_->mapModes(token, keyMode, valueMode);
                        // The answer lies in the two modes; true only satisfies the bool that
                        // ask() returns, which is ignored here.
                        return true;
                    });
            formatter_->openMap(token.count, token.mapFlag, keyMode, valueMode);
            break;
        }
        default: {
            // In a binary store's token this field holds the array's tag; in a text store's token
            // it holds the opener letter, which textOpen() handles.
            const auto tag = static_cast<std::uint8_t>(token.arrayType);
            TagRange range{};
            if (!integerRange(tag, range) && !isRealTag(tag))
                refuse(token, "a value array of " + tagText(tag));
            open_.arrayTag = tag;
            if (target_ == GStoreFormat::text && (tag == kIntArrayTag || tag == kUIntArrayTag))
                open_.isLong = ask(token,
                                   "a 32-bit array (" + tagText(tag) +
                                       ") is an int or a long array, which the text store opens "
                                       "differently, and the binary store does not say which",
                                   [&] { return choices_->arrayIsLong(token); });
            // Emptied for each array but not freed, so the next one can reuse the storage.
            integers_.clear();
            reals_.clear();
            // The count was checked against the bytes left by the scanner; a caller's own
            // token grows the vectors one element at a time instead.
            break;
        }
    }
    // Reached by the kinds that broke out of the switch; from the next token on, write() sends
    // everything to element() until the end token.
    inContainer_ = true;
}

void TokenStoreWriter::element(const GStoreToken& token) {
    // The end token is taken first, whatever the open container is, so the checks below see items
    // only.
    if (token.kind == GStoreTokenKind::containerEnd) return close(token);
    const auto wrongItem = [&] {
        // refuse() throws, so the lines after a wrongItem() call run only for an item of the right
        // kind.
        refuse(token, "a " + std::string(tokenKindName(token.kind)) + " token inside a " +
                          std::string(tokenKindName(open_.kind)));
    };
    switch (open_.kind) {
        case GStoreTokenKind::referenceArray:
            if (token.kind != GStoreTokenKind::reference) wrongItem();
            formatter_->putReference(token.mode, token.number);
            return;
        case GStoreTokenKind::collection:
            if (token.kind != GStoreTokenKind::collectionItem) wrongItem();
            formatter_->collectionItem(token.mode, token.number);
            return;
        case GStoreTokenKind::hash:
            if (token.kind != GStoreTokenKind::hashItem) wrongItem();
            // The token's key is 64 bits wide but is written as a signed 32-bit one, so 2147483648
            // is refused rather than wrapped to a negative key.
            if (token.integer < std::numeric_limits<std::int32_t>::min() ||
                token.integer > std::numeric_limits<std::int32_t>::max())
                refuse(token, "hash key " + std::to_string(token.integer) + " out of range");
            formatter_->hashItem(static_cast<std::int32_t>(token.integer), token.mode,
                                 token.number);
            return;
        case GStoreTokenKind::map:
            if (token.kind != GStoreTokenKind::mapItem) wrongItem();
            formatter_->mapItem(token.mode, token.number, token.valueMode, token.valueNumber);
            return;
        default:
            // Value arrays leave the switch here; their elements are gathered below and not
            // written yet.
            break;
    }
    if (textTokens_) return textElement(token);
    TagRange range{};
    if (isRealTag(open_.arrayTag)) {
        if (token.kind != GStoreTokenKind::real) wrongItem();
        reals_.push_back(token.real);
        return;
    }
    if (token.kind != GStoreTokenKind::integer) wrongItem();
    // The result can be ignored: open() accepted the tag as integer or real, and the real ones
    // have returned above, so the range is filled.
    integerRange(open_.arrayTag, range);
    if (token.integer < range.low || token.integer > range.high)
        refuse(token, "array element " + std::to_string(token.integer) + " out of the range of " +
                          tagText(open_.arrayTag));
    // In range for the tag by now, which the casts in putArray() depend on. A 2 in a bool array,
    // for example, has been refused.
    integers_.push_back(token.integer);
}

void TokenStoreWriter::close(const GStoreToken& token) {
    // Cleared before anything is written, so the token after the end goes through the outer switch
    // of write() again.
    inContainer_ = false;
    switch (open_.kind) {
        case GStoreTokenKind::referenceArray:
            formatter_->closeReferenceArray();
            return;
        case GStoreTokenKind::collection:
            // The count is the one the opening token gave, kept in open_, and not a tally of the
            // items that came.
            formatter_->closeCollection(open_.count);
            return;
        case GStoreTokenKind::hash:
            formatter_->closeHash(open_.count);
            return;
        case GStoreTokenKind::map:
            formatter_->closeMap(open_.count);
            return;
        case GStoreTokenKind::valueArray:
            break;
        default:
            refuse(token, "a container end outside a container");
    }
    // The gathered array is written only now. The two paths differ because arrayTag holds a tag in
    // one and an opener letter in the other.
    if (textTokens_) return putTextArray(token);
    putArray();
}

void TokenStoreWriter::putArray() {
    switch (open_.arrayTag) {
        case kBoolArrayTag: {
            // std::vector<bool> has no span; a plain array of bools does.
            const auto values = std::make_unique<bool[]>(integers_.size() + 1);
            for (std::size_t i = 0; i < integers_.size(); ++i) values[i] = integers_[i] != 0;
            formatter_->putBoolArray(std::span<const bool>(values.get(), integers_.size()));
            return;
        }
        case kSCharArrayTag:
            return formatter_->putSCharArray(elementsAs<std::int8_t>(integers_));
        case kUCharArrayTag:
            return formatter_->putUCharArray(elementsAs<std::uint8_t>(integers_));
        case kShortArrayTag:
            return formatter_->putShortArray(elementsAs<std::int16_t>(integers_));
        case kUShortArrayTag:
            return formatter_->putUShortArray(elementsAs<std::uint16_t>(integers_));
        case kIntArrayTag:
            // isLong is set only for a text target. A binary target keeps false and takes the int
            // call, as the binary form does not tell the two apart.
            if (open_.isLong) return formatter_->putLongArray(elementsAs<std::int32_t>(integers_));
            return formatter_->putIntArray(elementsAs<std::int32_t>(integers_));
        case kUIntArrayTag:
            if (open_.isLong)
                return formatter_->putULongArray(elementsAs<std::uint32_t>(integers_));
            return formatter_->putUIntArray(elementsAs<std::uint32_t>(integers_));
        case kFloatArrayTag:
            return formatter_->putFloatArray(elementsAs<float>(reals_));
        default:
            // reals_ already holds doubles, so no conversion is needed.
            return formatter_->putDoubleArray(reals_);
    }
}

void TokenStoreWriter::textValue(const GStoreToken& token) {
    switch (token.kind) {
        case GStoreTokenKind::string:
            return formatter_->putString(token.text);
        case GStoreTokenKind::reference:
            return formatter_->putReference(token.mode, token.number);
        case GStoreTokenKind::real:
            // The digits a text store wrote for a float read back as the double they write.
            return formatter_->putDouble(token.real);
        case GStoreTokenKind::character:
            // A character token is one byte, written unsigned; the check keeps the cast from
            // dropping higher bits.
            if (token.integer < 0 || token.integer > 255)
                refuse(token, "character " + std::to_string(token.integer) + " out of range");
            return formatter_->putUChar(static_cast<std::uint8_t>(token.integer));
        default:
            break;
    }
    // A text number does not tell its width or sign; any of them is written the same.
    if (token.integer < std::numeric_limits<std::int32_t>::min() ||
        token.integer > std::numeric_limits<std::uint32_t>::max())
        refuse(token, "value " + std::to_string(token.integer) + " out of the text store's range");
    // The sign picks the call: -5 goes out as a long and 5 as an unsigned long. Together they
    // cover -2147483648 to 4294967295, the limits tested above.
    if (token.integer < 0) return formatter_->putLong(static_cast<std::int32_t>(token.integer));
    formatter_->putULong(static_cast<std::uint32_t>(token.integer));
}

// The counterpart of open() for untagged tokens: there is no tag to check and nothing to ask, as a
// text store already shows what the text form needs.
void TokenStoreWriter::textOpen(const GStoreToken& token) {
    switch (token.kind) {
        case GStoreTokenKind::emptyContainer:
            formatter_->openCollection(0, 0);
            formatter_->closeCollection(0);
            return;
        case GStoreTokenKind::referenceArray:
            formatter_->openReferenceArray(token.count, token.mode);
            break;
        case GStoreTokenKind::collection:
            formatter_->openCollection(token.count, token.mode);
            break;
        case GStoreTokenKind::hash:
            formatter_->openHash(token.count, token.mode);
            break;
        case GStoreTokenKind::map:
            // The markers stand as the store showed them, propagate included.
            formatter_->openMap(token.count, false, token.mode, token.valueMode);
            break;
        default:
            switch (token.arrayType) {
                case kDoubleArrayLetter:
                case kFloatArrayLetter:
                case kLongArrayLetter:
                case kIntArrayLetter:
                case kShortArrayLetter:
                case kBoolArrayLetter:
                case kByteArrayLetter:
                    break;
                default:
                    // Shown as a number, through unsigned char, so that an unprintable opener is
                    // readable and one above 127 does not come out negative.
                    refuse(token, "a value array opened by " +
                                      std::to_string(static_cast<unsigned char>(token.arrayType)));
            }
            // Holds the opener letter here, not a binary tag; textElement() and putTextArray()
            // cast it back to a char.
            open_.arrayTag = static_cast<std::uint8_t>(token.arrayType);
            integers_.clear();
            reals_.clear();
            break;
    }
    inContainer_ = true;
}

void TokenStoreWriter::textElement(const GStoreToken& token) {
    const auto letter = static_cast<char>(open_.arrayTag);
    if (letter == kDoubleArrayLetter || letter == kFloatArrayLetter) {
        // A whole number in a real array is written back as the real it stands for.
        if (token.kind == GStoreTokenKind::real) return reals_.push_back(token.real);
        // So the token 3 in a double array is stored as 3.0 beside its real neighbours.
        if (token.kind == GStoreTokenKind::integer)
            return reals_.push_back(static_cast<double>(token.integer));
    } else if (token.kind == GStoreTokenKind::integer) {
        return integers_.push_back(token.integer);
    }
    // Reached when no branch took the token, such as 2.5 in an integer array.
    refuse(token, "a " + std::string(tokenKindName(token.kind)) + " token inside a value array");
}

void TokenStoreWriter::putTextArray(const GStoreToken& end) {
    const auto letter = static_cast<char>(open_.arrayTag);
    // Real arrays are done here, so the bounds below are needed for integer and bool arrays only.
    if (letter == kDoubleArrayLetter) return formatter_->putDoubleArray(reals_);
    if (letter == kFloatArrayLetter) return formatter_->putFloatArray(elementsAs<float>(reals_));
    // Signed and unsigned elements are written alike; the one that holds them all is taken.
    std::int64_t low = 0;
    // Starting both bounds at 0 does not distort the choice, since every range tested contains 0.
    // An empty array gives 0 to 0 and takes the signed call.
    std::int64_t high = 0;
    for (const std::int64_t value : integers_) {
        low = std::min(low, value);
        high = std::max(high, value);
    }
    const auto fits = [&](std::int64_t least, std::int64_t most) {
        return low >= least && high <= most;
    };
    // Tries the signed call first and the unsigned one only if that does not fit. The element type
    // is chosen once for the whole array, so a negative element rules out the unsigned call.
    const auto pick = [&](auto putSigned, auto putUnsigned, std::int64_t signedLow,
                          std::int64_t signedHigh, std::int64_t unsignedHigh) {
        if (fits(signedLow, signedHigh)) return putSigned();
        if (fits(0, unsignedHigh)) return putUnsigned();
        refuse(end, "array elements from " + std::to_string(low) + " to " + std::to_string(high) +
                        " fit no array of opener " + std::string(1, letter));
    };
    switch (letter) {
        case kLongArrayLetter:
            return pick([&] { formatter_->putLongArray(elementsAs<std::int32_t>(integers_)); },
                        [&] { formatter_->putULongArray(elementsAs<std::uint32_t>(integers_)); },
                        std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max(),
                        std::numeric_limits<std::uint32_t>::max());
        case kIntArrayLetter:
            return pick([&] { formatter_->putIntArray(elementsAs<std::int32_t>(integers_)); },
                        [&] { formatter_->putUIntArray(elementsAs<std::uint32_t>(integers_)); },
                        std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max(),
                        std::numeric_limits<std::uint32_t>::max());
        case kShortArrayLetter:
            return pick([&] { formatter_->putShortArray(elementsAs<std::int16_t>(integers_)); },
                        [&] { formatter_->putUShortArray(elementsAs<std::uint16_t>(integers_)); },
                        std::numeric_limits<std::int16_t>::min(),
                        std::numeric_limits<std::int16_t>::max(),
                        std::numeric_limits<std::uint16_t>::max());
        case kByteArrayLetter:
            // For bytes 3 and 200 the bounds are 0 and 200: too high for 127 but within 255, so
            // they go out unsigned. With -1 and 200 neither range holds both, and the array is
            // refused.
            return pick([&] { formatter_->putSCharArray(elementsAs<std::int8_t>(integers_)); },
                        [&] { formatter_->putUCharArray(elementsAs<std::uint8_t>(integers_)); },
                        -128, 127, 255);
        default: {
            // Only the bool letter is left, as textOpen() let no others in. The test comes first
            // because the loop below would turn a 2 into true.
            if (!fits(0, 1)) refuse(end, "a bool array element other than 0 or 1");
            const auto values = std::make_unique<bool[]>(integers_.size() + 1);
            for (std::size_t i = 0; i < integers_.size(); ++i) values[i] = integers_[i] != 0;
            formatter_->putBoolArray(std::span<const bool>(values.get(), integers_.size()));
            return;
        }
    }
}

// Often enough for a display redrawn a few times a second, rarely enough to cost nothing.
constexpr std::uint32_t kRecordsBetweenProgress = 256;

// Returns false when the formatter reports a failure. A malformed store or a refused token does
// not come back as a result but leaves through the scanner's error. `choices` and `progress` may
// be null.
bool writeStoreByTokens(std::string_view bytes, GStoreSink& sink, GStoreFormat target,
                        TokenChoices* choices, TNProgressLine* progress) {
    GStoreScanner scanner(bytes);
    // Without the caller's answers, the program's classes give them record by record.
    std::unique_ptr<RegisteredClassChoices> registered;
    // Only a copy from binary to text raises questions, so the other directions do without the
    // registered classes. Declared before the writer, the object outlives the pointer the writer
    // keeps.
    if (choices == nullptr && target == GStoreFormat::text &&
        scanner.format() == GStoreFormat::binary) {
        registered = std::make_unique<RegisteredClassChoices>(bytes);
        choices = registered.get();
    }
    TokenStoreWriter writer(sink, target, choices);
    if (progress != nullptr) progress->phase("records written");
    std::uint32_t records = 0;
    std::string recordClass;
    bool inClassHeader = false;
    for (;;) {
        const GStoreToken& token = scanner.next();
        // Only the first entry of a class header starts a record; the entries after it belong to
        // the same chain. "[TN]ALF:1-Bs:2" counts once, under the name "[TN]ALF".
        if (token.kind == GStoreTokenKind::classEntry && !inClassHeader) {
            inClassHeader = true;
            ++records;
            // Copied into a string of its own, because an error may need the name many tokens
            // later, when the token's views are gone.
            recordClass = "[" + std::string(token.nameSpace) + "]" + std::string(token.name);
            // Told before the writer sees any field of the record, so that questions about its
            // values are answered for the right record.
            if (registered) registered->beginRecord(token.offset);
            if (progress != nullptr && records % kRecordsBetweenProgress == 0)
                progress->reach(records);
        }
        // Lets the next class entry count as the start of a new record.
        if (token.kind == GStoreTokenKind::beginFields) inClassHeader = false;
        try {
            writer.write(token);
        } catch (const TokenWriteError& error) {
            // A count of 0 means that no class entry has come yet, so the refused token belongs to
            // the header.
            std::string where =
                records == 0 ? std::string(" (in the database header)")
                             : " (in record " + std::to_string(records) + ", " + recordClass + ")";
            // Reported through the scanner at the offset of the refused token, so it takes the
            // same path as an error in the store's own syntax. The message ends like " (in record
            // 3, [TN]ALF)".
            scanner.fail(error.offset(), error.what() + where);
        }
        // Tested after the write, because the writer makes its last delivery on this token.
        if (token.kind == GStoreTokenKind::endOfInput) break;
    }
    // The loop reports multiples of 256 only; with 300 records it stopped at 256, and this brings
    // the display to 300.
    if (progress != nullptr) progress->reach(records);
    return !writer.isFailed();
}

}  // namespace orv::storetool
