#pragma once

#include <string>
#include <string_view>

#include "app/label_item.h"
#include "orv/core/atom.h"

namespace orv {

/// One automatic label format: the first two words of its input line and the label items of its
/// label format string. Registered under "TN" with the tag "ALF", version 1.
class TNAutoLabelFormat : public GAtom {
public:
    static GClassDescriptor<TNAutoLabelFormat> classDescriptor;

    /// Both words empty, no items.
    TNAutoLabelFormat() noexcept;
    /// The words and the items in use, the items in a block of exactly their number; counts,
    /// database, ring and lists are not copied.
    TNAutoLabelFormat(const TNAutoLabelFormat& other);
    ~TNAutoLabelFormat() override;

    /// The `GAtom` part, both words through `visitString`, then the items through `visitStruct`.
    void describe(GArchive& archive) override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    /// Throws g_error(3, "Insufficient Memory") when the item block cannot be had.
    GAtom* clone() const override { return new TNAutoLabelFormat(*this); }

    const std::string& firstWord() const noexcept { return firstWord_; }
    const std::string& secondWord() const noexcept { return secondWord_; }
    void setFirstWord(std::string_view word);
    void setSecondWord(std::string_view word);

    /// The items; the array reports its own changes to this format.
    TNLabelItemArray& items() noexcept { return items_; }
    const TNLabelItemArray& items() const noexcept { return items_; }

private:
    /// The format's own items, which report to the format they are a field of. The format is
    /// found from the array's address, so a format holds no pointer to itself.
    class Items final : public TNLabelItemArray {
    public:
        Items() noexcept = default;
        Items(const Items& other) = default;
        GAtom* owner() const noexcept override;
    };

    std::string firstWord_;
    std::string secondWord_;
    Items items_;
};

}  // namespace orv
