#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <orv/containers/tree/set_member.h>
#include <orv/core/atom.h>
#include <orv/core/atom_ptr.h>
#include <orv/core/class_info.h>

namespace shelf {

/// A book: its title and the year it appeared. Registered under "SHELF" with the tag "Bk",
/// version 2 (version 1 stores had no year).
class Book : public orv::GAtom {
public:
    static orv::GClassDescriptor<Book> classDescriptor;

    Book() = default;
    Book(std::string_view title, std::int32_t year);
    /// The values only: a copy has no counts, database or ring of its own.
    Book(const Book& other);

    /// The atom's part, `title`, then `year` from version 2 on.
    void describe(orv::GArchive& archive) override;
    const orv::GClassInfo* classInfo() const override { return &classDescriptor; }
    orv::GAtom* clone() const override { return new Book(*this); }

    const std::string& title() const noexcept { return title_; }
    std::int32_t year() const noexcept { return year_; }
    void setTitle(std::string_view title);
    void setYear(std::int32_t year);

private:
    std::string title_;
    std::int32_t year_ = 0;
};

/// A named shelf: a set of books in the order they were put on it, and a counted reference to
/// the favourite one. Registered under "SHELF" with the tag "Shf", version 1.
class Shelf : public orv::GAtom {
public:
    static orv::GClassDescriptor<Shelf> classDescriptor;

    Shelf() = default;
    explicit Shelf(std::string_view name);
    /// The name only; a group copy fills in the books and the favourite.
    Shelf(const Shelf& other);

    /// The atom's part, `name`, `books`, then `favourite`.
    void describe(orv::GArchive& archive) override;
    const orv::GClassInfo* classInfo() const override { return &classDescriptor; }
    orv::GAtom* clone() const override { return new Shelf(*this); }

    const std::string& name() const noexcept { return name_; }
    /// Puts `book` at the end of the shelf; false when it is there already.
    bool add(Book& book);
    /// The books, in the order they were added.
    orv::GSetMember& books() noexcept { return books_; }
    Book* favourite() const noexcept { return static_cast<Book*>(favourite_.get()); }
    /// Keeps `book` alive for as long as it is the favourite; null for none.
    void setFavourite(Book* book);

private:
    std::string name_;
    orv::GSetMember books_{orv::GMode::normal};
    orv::GAtomPtr favourite_{nullptr, orv::GMode::normal};
};

}  // namespace shelf
