#include "shelf.h"

#include <orv/core/archive.h>

namespace shelf {

// Descriptors are constant-initialised, so one may name another (its base) by address whatever
// the order in which the program's files initialise.
constinit orv::GClassDescriptor<Book> Book::classDescriptor{"SHELF", "Book", "Bk",
                                                            &orv::GAtom::classDescriptor, 2};
constinit orv::GClassDescriptor<Shelf> Shelf::classDescriptor{"SHELF", "Shelf", "Shf",
                                                              &orv::GAtom::classDescriptor, 1};

namespace {
// In the registry from before main until after it: a reader finds the classes by namespace
// and tag.
const orv::GClassRegistration registerBook(Book::classDescriptor);
const orv::GClassRegistration registerShelf(Shelf::classDescriptor);
}  // namespace

Book::Book(std::string_view title, std::int32_t year) : title_(title), year_(year) {}

Book::Book(const Book& other) : orv::GAtom(other), title_(other.title_), year_(other.year_) {}

void Book::describe(orv::GArchive& archive) {
    orv::GAtom::describe(archive);
    archive.visitString(title_);
    // A store written by version 1 of the class has no year; a reader of it skips the field.
    if (archive.classVersion(classDescriptor) >= 2) archive.visitLong(year_);
}

// A setter compares first: only a real change reports the book to its database.
void Book::setTitle(std::string_view title) {
    if (title == title_) return;
    beforeChange();
    title_.assign(title);
}

void Book::setYear(std::int32_t year) {
    if (year == year_) return;
    beforeChange();
    year_ = year;
}

Shelf::Shelf(std::string_view name) : name_(name) {}

Shelf::Shelf(const Shelf& other) : orv::GAtom(other), name_(other.name_) {}

void Shelf::describe(orv::GArchive& archive) {
    orv::GAtom::describe(archive);
    archive.visitString(name_);
    archive.visitStruct(books_);
    archive.visitHandle(favourite_);
}

bool Shelf::add(Book& book) {
    return books_.insertElement(&book).inserted;
}

void Shelf::setFavourite(Book* book) {
    if (favourite_.get() == book) return;
    beforeChange();
    favourite_ = book;
}

}  // namespace shelf
