/*
 * Defines the shape atoms, their class descriptors and the registrations that make them findable.
 * Constructors and the destructor keep one shared count of living shapes, which a fixture compares
 * before and after a test. Field description runs from base to derived class.
 */
#include "tests/support/shape_atoms.h"

#include "orv/core/archive.h"

namespace orv::testing {
namespace {

std::int64_t liveShapes = 0;

}  // namespace

// Registered in this order, so the class's list reads, newest first: current, v2, v1.
constinit GClassDescriptor<ShapeAtom> shapeV1{"TEST", "ShapeAtom", "Shp1", &GAtom::classDescriptor,
                                              1};
constinit GClassDescriptor<ShapeAtom> shapeV2{"TEST", "ShapeAtom", "Shp2", &GAtom::classDescriptor,
                                              1};
constinit GClassDescriptor<ShapeAtom> ShapeAtom::classDescriptor{"TEST", "ShapeAtom", "Shp",
                                                                 &GAtom::classDescriptor, 1};
constinit GClassDescriptor<CircleAtom> CircleAtom::classDescriptor{"TEST", "CircleAtom", "Cir",
                                                                   &ShapeAtom::classDescriptor, 1};

constinit GClassInfo renamedShape{
    "TEST", "RenamedShape", "RShp", &GAtom::classDescriptor, 3, &ShapeAtom::classDescriptor};
constinit GClassInfo lowerCase{"test", "LowerCase", "Lc", &GAtom::classDescriptor, 2};
constinit GClassInfo elsewhere{"ELSE", "Elsewhere", "Els", &GAtom::classDescriptor, 4};

namespace {
// Objects in one source file are initialized in the order they are defined, so moving these lines
// reorders the shape class's list. The descriptors are `constinit` and thus ready before any
// registration runs.
const GClassRegistration registerV1(shapeV1);
const GClassRegistration registerV2(shapeV2);
const GClassRegistration registerShape(ShapeAtom::classDescriptor);
const GClassRegistration registerCircle(CircleAtom::classDescriptor);
}  // namespace

ShapeAtom::ShapeAtom(std::int32_t atomSize) : size(atomSize) {
    ++liveShapes;
}

// Written out because an implicit copy constructor would skip the count while the destructor still
// lowered it; `clone` comes through here.
ShapeAtom::ShapeAtom(const ShapeAtom& other) : GAtom(other), size(other.size) {
    ++liveShapes;
}

ShapeAtom::~ShapeAtom() {
    --liveShapes;
}

std::int64_t ShapeAtom::liveCount() noexcept {
    return liveShapes;
}

void ShapeAtom::describe(GArchive& archive) {
    GAtom::describe(archive);
    archive.visitLong(size);
}

void CircleAtom::describe(GArchive& archive) {
    // The base goes first: a circle of size 3 and radius 5 visits 3, then 5.
    ShapeAtom::describe(archive);
    archive.visitLong(radius);
}

}  // namespace orv::testing
