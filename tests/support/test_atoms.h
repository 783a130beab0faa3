#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orv/core/archive.h"
#include "orv/core/atom.h"
#include "orv/core/atom_link.h"
#include "orv/core/atom_ptr.h"
#include "orv/core/handle_array.h"
#include "orv/core/member.h"
#include "orv/core/value_array.h"

namespace orv::testing {

/// An embedded member with one reference of its own, so that walks that descend into members
/// can be seen at work.
class TestMember : public GMember {
public:
    void describe(GArchive& archive) override;

    GAtomPtr handle{nullptr, GMode::normal};
    std::int32_t value = 0;
};

/// What a `TestAtom` was told about one of its referents.
struct ReceivedEvent {
    bool readOnly;
    GAtom* referent;
    GAtomPtr* handle;
};

/// An atom with one field of every kind an archive visits, and hooks that record what happens
/// to it. Every test atom counts itself, so a test can check that nothing leaked.
class TestAtom : public GAtom {
public:
    static GClassDescriptor<TestAtom> classDescriptor;

    TestAtom();
    TestAtom(const TestAtom& other);
    ~TestAtom() override;

    void describe(GArchive& archive) override;
    void onFirstOpen() override;
    void onClose() override;
    void onReopen() override;
    void onReferentEvent(GReferentEvent& event) override;
    void onReadOnlyReferentEvent(GReferentEvent& event) override;
    const GClassInfo* classInfo() const override { return &classDescriptor; }
    GAtom* clone() const override { return new TestAtom(*this); }

    /// Test atoms alive right now.
    static std::int64_t liveCount() noexcept;

    // Fields, in the order `describe` visits them.
    TestMember member;
    GAtom* back = nullptr;
    GHandleArray handles{0, GMode::normal};
    std::string text;
    GValueArray<GLongDouble> longDoubles;
    GValueArray<double> doubles;
    GValueArray<float> floats;
    GValueArray<bool> bools;
    GValueArray<std::uint8_t> uchars;
    GValueArray<std::int8_t> schars;
    GValueArray<std::uint16_t> ushorts;
    GValueArray<std::int16_t> shorts;
    GValueArray<std::uint32_t> uints;
    GValueArray<std::int32_t> ints;
    GValueArray<std::uint32_t> ulongs;
    GValueArray<std::int32_t> longs;
    GAtom* pointer = nullptr;
    GAtomLink link{nullptr, GMode::counted};
    GAtomPtr handle{nullptr, GMode::normal};
    GLongDouble longDoubleValue = 0;
    double doubleValue = 0;
    float floatValue = 0;
    bool boolValue = false;
    std::uint8_t ucharValue = 0;
    std::int8_t scharValue = 0;
    std::uint16_t ushortValue = 0;
    std::int16_t shortValue = 0;
    std::uint32_t uintValue = 0;
    std::int32_t intValue = 0;
    std::uint32_t ulongValue = 0;
    std::int32_t longValue = 0;

    // What the hooks saw.
    int firstOpens = 0;
    int closes = 0;
    int reopens = 0;
    std::vector<ReceivedEvent> events;
    /// When set, referent events are recorded but the handle is kept (the default handlers are
    /// not called).
    bool keepHandles = false;
    /// When set, handles every referent event (after it is recorded) in place of the defaults.
    std::function<void(TestAtom& self, GReferentEvent& event)> eventHook;
    /// Called from the destructor, so tests can see the order of deaths.
    std::vector<std::string>* deathLog = nullptr;
    /// Gets the name at every close, so tests can see the order of closes.
    std::vector<std::string>* closeLog = nullptr;
    std::string name;
};

}  // namespace orv::testing
