#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

namespace orv {

class GAtom;
class GClassInfo;

/// The process-wide record of one namespace name; heads the chain of descriptors registered
/// under it. Names are compared without ASCII letter case; the record keeps the spelling of
/// the first descriptor that registered.
class GClassNamespace {
public:
    const std::string& name() const noexcept { return name_; }
    /// A copy of the name, for callers that keep it beyond the namespace's life.
    std::string copyName() const { return name_; }
    GClassInfo* firstClass() const noexcept { return firstClass_; }
    GClassNamespace* next() const noexcept { return next_; }

    // The two lookups are defined beside a table of every framework class, so a program that
    // looks classes up links all of them, whatever its linker keeps of a static library.

    /// Head of the process-wide list of namespaces, newest first; null when nothing is registered.
    static GClassNamespace* first() noexcept;
    /// The namespace whose name equals `name` without regard to ASCII case, or null.
    static GClassNamespace* find(std::string_view name) noexcept;
    /// The class registered in the namespace `nameSpace` (as `find` matches it) with `tag`, or
    /// null.
    static const GClassInfo* findClass(std::string_view nameSpace, std::string_view tag) noexcept;

private:
    friend class GClassInfo;
    explicit GClassNamespace(std::string_view name) : name_(name) {}

    std::string name_;
    GClassInfo* firstClass_ = nullptr;
    GClassNamespace* next_ = nullptr;
};

/// The descriptors that stand for one class, newest first through `next()`.
class GClassInfoList {
public:
    GClassInfo* newest() const noexcept { return newest_; }
    GClassInfo* oldest() const noexcept { return oldest_; }

private:
    friend class GClassInfo;
    GClassInfo* newest_ = nullptr;
    GClassInfo* oldest_ = nullptr;
};

/// Two class flags no operation of the framework consults; clients may.
struct GClassFlags {
    bool flagA = false;
    bool flagB = false;
};

/// The static descriptor of one persistent class.
///
/// Descriptors are constant-initialised (`constinit`), so their names, version, base and alias are
/// valid before any dynamic initialisation runs: a descriptor may name its base by address
/// whatever the order in which translation units initialise. Joining the registry is a separate
/// step done by a `GClassRegistration`, which leaves it again at exit.
class GClassInfo {
public:
    constexpr GClassInfo(std::string_view namespaceName, std::string_view className,
                         std::string_view tag, const GClassInfo* base, std::uint16_t version,
                         const GClassInfo* alias = nullptr, GClassFlags flags = {}) noexcept
        : namespaceName_(namespaceName),
          className_(className),
          tag_(tag),
          version_(version),
          alias_(alias),
          base_(base),
          flags_(flags) {}

    GClassInfo(const GClassInfo&) = delete;
    GClassInfo& operator=(const GClassInfo&) = delete;

    /// A new default-constructed instance on the heap with all counts 0, or null when memory is
    /// exhausted. The caller must take it into a handle or link at once.
    virtual GAtom* CreateInstance() const;
    /// True when this class is `other` or derives from it; an alias on either side counts as the
    /// same class at each level, but an alias's own base chain is not searched.
    virtual bool IsKindOf(const GClassInfo* other) const noexcept;
    virtual bool ClassFlagA() const noexcept { return flags_.flagA; }
    virtual bool ClassFlagB() const noexcept { return flags_.flagB; }
    /// The list of descriptors that stand for this descriptor's class; null for a bare descriptor.
    virtual GClassInfoList* RegistrationList() const noexcept { return nullptr; }
    /// Whether `atom`'s commit hook is the atom base's own, which fires nothing but the atom's
    /// committed list. False unless this is the `GClassDescriptor` of `atom`'s exact class.
    virtual bool commitHookIsBase(const GAtom& /*atom*/) const noexcept { return false; }
    /// Whether `atom`'s `setDatabase` is the atom base's own, which does nothing to an atom of a
    /// database. False unless this is the `GClassDescriptor` of `atom`'s exact class.
    virtual bool adoptHookIsBase(const GAtom& /*atom*/) const noexcept { return false; }
    /// Whether `atom`'s `beforeWrite` and `afterWrite` are both the atom base's own, which do
    /// nothing. False unless this is the `GClassDescriptor` of `atom`'s exact class.
    virtual bool writeHooksAreBase(const GAtom& /*atom*/) const noexcept { return false; }

    /// The name of the namespace the descriptor registers under, registered or not.
    std::string_view namespaceName() const noexcept { return namespaceName_; }
    /// The namespace's name as its record spells it (the first descriptor's spelling, which
    /// stores write); the descriptor's own spelling while it is not registered.
    std::string_view spelledNamespaceName() const noexcept {
        return namespaceNode_ != nullptr ? std::string_view(namespaceNode_->name())
                                         : namespaceName_;
    }
    std::string_view className() const noexcept { return className_; }
    std::string_view tag() const noexcept { return tag_; }
    std::uint16_t version() const noexcept { return version_; }
    const GClassInfo* base() const noexcept { return base_; }
    const GClassInfo* alias() const noexcept { return alias_; }
    GClassNamespace* namespaceNode() const noexcept { return namespaceNode_; }
    GClassInfo* nextInNamespace() const noexcept { return nextInNamespace_; }
    /// Neighbours in the class's `GClassInfoList`: `next` is the older, `previous` the newer.
    GClassInfo* previous() const noexcept { return previous_; }
    GClassInfo* next() const noexcept { return next_; }
    bool isRegistered() const noexcept { return namespaceNode_ != nullptr; }
    /// Whether a store's entry naming this descriptor answers for class `asked`: the same
    /// descriptor, one of the descriptors registered for the same class, or an alias on either
    /// side.
    bool answersFor(const GClassInfo& asked) const noexcept;

    // Descriptors are static objects that are never destroyed through a base pointer; keeping the
    // destructor trivial keeps them valid until the very end of the process.
    ~GClassInfo() = default;

private:
    friend class GClassRegistration;

    void registerClass();
    void unregisterClass() noexcept;

    GClassInfo* previous_ = nullptr;
    GClassInfo* next_ = nullptr;
    GClassNamespace* namespaceNode_ = nullptr;
    std::string_view namespaceName_;
    std::string_view className_;
    std::string_view tag_;
    std::uint16_t version_;
    const GClassInfo* alias_;
    const GClassInfo* base_;
    GClassInfo* nextInNamespace_ = nullptr;
    GClassFlags flags_;
};

/// The descriptor of class `T`: creates `T` instances and keeps `T`'s own registration list.
template <class T>
class GClassDescriptor final : public GClassInfo {
public:
    using GClassInfo::GClassInfo;

    GAtom* CreateInstance() const override { return new (std::nothrow) T(); }
    GClassInfoList* RegistrationList() const noexcept override {
        static constinit GClassInfoList list;
        return &list;
    }
    /// Decided from `T`'s own definition (see the atom's header), for an atom of exactly `T`.
    bool commitHookIsBase(const GAtom& atom) const noexcept override;
    bool adoptHookIsBase(const GAtom& atom) const noexcept override;
    bool writeHooksAreBase(const GAtom& atom) const noexcept override;
};

/// Enters a descriptor into its namespace and its class list for the life of this object.
/// One static instance stands beside every descriptor definition.
class GClassRegistration {
public:
    explicit GClassRegistration(GClassInfo& descriptor) : descriptor_(descriptor) {
        descriptor_.registerClass();
    }
    ~GClassRegistration() { descriptor_.unregisterClass(); }

    GClassRegistration(const GClassRegistration&) = delete;
    GClassRegistration& operator=(const GClassRegistration&) = delete;

private:
    GClassInfo& descriptor_;
};

/// ASCII comparison without letter case; bytes of 0x80 and above compare as they are.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

}  // namespace orv
