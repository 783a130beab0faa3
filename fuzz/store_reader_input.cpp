/*
 * Takes the input through a round trip of read, write, read and write, then compares the two
 * written strings. The input itself is not compared, so it may spell the same store differently
 * from the writer. Refusal is a normal outcome only for the first read; a store error from the
 * second one goes on to the caller.
 */
#include "fuzz/store_reader_input.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "orv/base/error.h"
#include "orv/database/database.h"
#include "orv/database/molecule.h"
#include "orv/graph/closure_archive.h"
#include "orv/store/memory_sink.h"
#include "orv/store/store_error.h"
#include "orv/store/store_reader.h"
#include "orv/store/store_stream.h"

namespace orv {

namespace {

// Loaded stores may hold cycles; those the members or the index reach are broken before the
// database lets go of its root molecule.
void releaseEverything(GDatabase& database) {
    GClosureArchive collector;
    collector.collect(database.rootMolecule());
    std::vector<GAtomPtr> atoms;
    atoms.reserve(collector.result().size());
    // The molecule itself comes first and stays whole: the database releases it.
    for (std::uint32_t i = 1; i < collector.result().size(); ++i)
        atoms.emplace_back(collector.result().at(i), GMode::normal);
    GStoreReader::release(atoms);
}

std::string writeBack(GDatabase& database, bool binary) {
    GMemorySink sink;
    GStoreStream stream(sink, binary ? "wb" : "w");
    if (stream.write(database) != 0) throw std::logic_error("a loaded store could not be written");
    return sink.bytes();
}

}  // namespace

GStoreInputOutcome readStoreInput(std::string_view bytes) {
    GDatabase database;
    try {
        GStoreReader reader(bytes);
        reader.read(database);
    } catch (const GStoreError&) {
        return GStoreInputOutcome::rejected;
    } catch (const g_error&) {
        return GStoreInputOutcome::rejected;
    }
    // Chosen once from the input and used for both writings, so that the two strings can be
    // compared.
    const bool binary = GStoreScanner::detect(bytes) == GStoreFormat::binary;
    std::string first;
    std::string second;
    try {
        first = writeBack(database, binary);
        GDatabase again;
        GStoreReader(first).read(again);
        second = writeBack(again, binary);
        releaseEverything(again);
    } catch (...) {
        // The database is declared outside this try block, so it can still be released here before
        // the failure travels on.
        releaseEverything(database);
        throw;
    }
    releaseEverything(database);
    // Compared only after the release, so that a mismatch does not leave the loaded atoms behind.
    if (first != second)
        throw std::logic_error("a store written from a loaded store reads back differently");
    return GStoreInputOutcome::read;
}

}  // namespace orv
