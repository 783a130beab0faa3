// Builds a small database of books on a shelf, prints it, writes it as a text and a binary
// store into memory, and reads each store back into a database of its own. Given a path, it
// also writes the text store there, for the program's own shelf-store to look into.
#include "shelf.h"

#include "core/atom.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

#include <orv/containers/iterator.h>
#include <orv/core/atom_ptr.h>
#include <orv/database/database.h>
#include <orv/store/memory_sink.h>
#include <orv/store/output_file.h>
#include <orv/store/store_error.h>
#include <orv/store/store_reader.h>
#include <orv/store/store_stream.h>

namespace {

struct Title {
    const char* title;
    std::int32_t year;
};

constexpr Title kTitles[] = {{"Odes", 1819}, {"Leaves", 1855}, {"Songs", 1789}};

void print(shelf::Shelf& shelf) {
    std::cout << "shelf \"" << shelf.name() << "\" holds " << shelf.books().count() << " books\n";
    for (orv::GIterator it = shelf.books().begin(); it.node(); it.step()) {
        const auto* book = static_cast<const shelf::Book*>(it.element());
        std::cout << "  \"" << book->title() << "\" (" << book->year() << ")\n";
    }
    if (shelf::Book* favourite = shelf.favourite()) {
        std::cout << "favourite: \"" << favourite->title() << "\"\n";
    }
}

// The binary store's bytes, for a reader of this program's output.
std::string hex(const std::string& bytes, std::size_t limit) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0xf];
        out += ' ';
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    orv::GDatabase database;

    // A new atom goes into a handle at once: the counted access is what keeps it alive.
    orv::GAtomPtr shelfHandle(new shelf::Shelf("Poetry"));
    auto& poetry = static_cast<shelf::Shelf&>(*shelfHandle);
    for (const Title& entry : kTitles) {
        orv::GAtomPtr book(new shelf::Book(entry.title, entry.year));
        // The shelf's set takes its own counted access; the handle may go.
        poetry.add(static_cast<shelf::Book&>(*book));
        if (entry.year == 1855) poetry.setFavourite(static_cast<shelf::Book*>(book.get()));
    }
    // The database's root molecule holds the shelf from now on; its books come along.
    database.add(&poetry);
    print(poetry);

    orv::GMemorySink text;
    orv::GStoreStream textStream(text, "w");
    orv::GMemorySink binary;
    orv::GStoreStream binaryStream(binary, "wb");
    if (textStream.write(database) != 0 || binaryStream.write(database) != 0) {
        std::cerr << "shelf_demo: a store could not be written\n";
        return 1;
    }
    // The text store ends without a line feed.
    std::cout << "text store, " << text.bytes().size() << " bytes:\n" << text.bytes() << '\n';
    std::cout << "binary store, " << binary.bytes().size() << " bytes: " << hex(binary.bytes(), 16)
              << "...\n";

    if (argc > 1) {
        if (const int error = orv::writeStoreFile(database, argv[1]); error != 0) {
            std::cerr << "shelf_demo: " << argv[1] << ": cannot be written (" << error << ")\n";
            return 1;
        }
    }

    // Reading makes every record an atom again; the shelf is the stored database's first member.
    for (const std::string* bytes : {&text.bytes(), &binary.bytes()}) {
        orv::GDatabase loaded;
        try {
            orv::GStoreReader reader(*bytes);
            reader.read(loaded);
        } catch (const orv::GStoreError& error) {
            std::cerr << "shelf_demo: " << error.what() << '\n';
            return 1;
        }
        orv::GIterator first = loaded.members().begin();
        std::cout << (bytes == &text.bytes() ? "read from text: " : "read from binary: ");
        print(*static_cast<shelf::Shelf*>(first.element()));
    }
    return 0;
}

static_assert(shelf::kAtomsPerShelf == 1, "the program's own core/atom.h is the one it sees");
