#pragma once

#include <cstdint>

#include "orv/core/atom.h"
#include "orv/core/atom_ptr.h"
#include "tests/support/atom_test_fixture.h"

namespace orv::testing {

/// A class registered three times, as a class whose older versions stay readable would be: the
/// current descriptor and two older ones (`shapeV1`, `shapeV2`), all in the class's
/// registration list, newest first: current, v2, v1. Shapes count themselves.
class ShapeAtom : public GAtom {
public:
    static GClassDescriptor<ShapeAtom> classDescriptor;

    explicit ShapeAtom(std::int32_t atomSize = 0);
    ShapeAtom(const ShapeAtom& other);
    ~ShapeAtom() override;

    /// `size`.
    void describe(GArchive& archive) override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new ShapeAtom(*this); }

    static std::int64_t liveCount() noexcept;

    std::int32_t size;
};

/// A shape of its own class, derived from the current shape descriptor.
class CircleAtom : public ShapeAtom {
public:
    static GClassDescriptor<CircleAtom> classDescriptor;

    CircleAtom() = default;
    CircleAtom(std::int32_t atomSize, std::int32_t atomRadius)
        : ShapeAtom(atomSize), radius(atomRadius) {}

    /// The shape's fields, then `radius`.
    void describe(GArchive& archive) override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new CircleAtom(*this); }

    std::int32_t radius = 0;
};

/// The older registrations of the shape class, tags "Shp1" and "Shp2" (the current is "Shp").
extern GClassDescriptor<ShapeAtom> shapeV1;
extern GClassDescriptor<ShapeAtom> shapeV2;
/// Bare, unregistered descriptors for lookups: "RShp" (version 3) names the shape class as its
/// alias; "Lc" (version 2) sits in the shapes' namespace spelled in lower case; "Els" (version
/// 4) in a namespace of its own.
extern GClassInfo renamedShape;
extern GClassInfo lowerCase;
extern GClassInfo elsewhere;

/// A test that fails when test atoms or shapes outlive it.
class ShapeTest : public AtomTest {
protected:
    void SetUp() override {
        AtomTest::SetUp();
        shapesAtStart_ = ShapeAtom::liveCount();
    }
    void TearDown() override {
        EXPECT_EQ(ShapeAtom::liveCount(), shapesAtStart_) << "shapes leaked or died twice";
        AtomTest::TearDown();
    }

    template <class T>
    static T& as(const GAtomPtr& handle) {
        return static_cast<T&>(*handle);
    }

private:
    std::int64_t shapesAtStart_ = 0;
};

}  // namespace orv::testing
