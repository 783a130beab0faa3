/*
 * Keeps the process-wide registry of class descriptors: a linked list of namespaces, each heading
 * a chain of its descriptors, while descriptors that share a class list are also doubly linked
 * there. Registration finds or creates the namespace and pushes the descriptor to the front of
 * both chains; unregistration unlinks it and frees a namespace left without classes. No lock
 * guards these lists, so changes and walks must not overlap between threads.
 */
#include "orv/core/class_info.h"

#include <memory>

#include "orv/core/atom.h"
#include "orv/core/detail/class_registry.h"

namespace orv {
namespace {

// Trivially destructible and constant-initialised, so it is valid during every static
// constructor and destructor of the process.
constinit GClassNamespace* namespaceListHead = nullptr;

unsigned char asciiLower(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(static_cast<unsigned char>(a[i])) !=
            asciiLower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

namespace detail {

GClassNamespace* registeredNamespaces() noexcept {
    return namespaceListHead;
}

GClassNamespace* findRegisteredNamespace(std::string_view name) noexcept {
    for (GClassNamespace* ns = namespaceListHead; ns != nullptr; ns = ns->next()) {
        if (equalsIgnoringAsciiCase(ns->name(), name)) return ns;
    }
    return nullptr;
}

}  // namespace detail

GAtom* GClassInfo::CreateInstance() const {
    return new (std::nothrow) GAtom();
}

bool GClassInfo::IsKindOf(const GClassInfo* other) const noexcept {
    if (other == this) return true;
    // The null check keeps a null `other` from matching a class without an alias; a null `other`
    // thus yields false once the base chain ends.
    if (alias_ != nullptr && alias_ == other) return true;
    if (other != nullptr && other->alias_ != nullptr && other->alias_ == this) return true;
    if (base_ == nullptr) return false;
    return base_->IsKindOf(other);
}

bool GClassInfo::answersFor(const GClassInfo& asked) const noexcept {
    if (this == &asked) return true;
    if (alias_ == &asked || asked.alias_ == this) return true;
    const GClassInfoList* list = asked.RegistrationList();
    // Two bare descriptors both return null lists, which must not count as the same class.
    return list != nullptr && RegistrationList() == list;
}

void GClassInfo::registerClass() {
    if (isRegistered()) return;
    GClassNamespace* ns = detail::findRegisteredNamespace(namespaceName_);
    if (ns == nullptr) {
        // The only step here that allocates comes before any link changes, so a throw leaves the
        // descriptor unregistered and the lists as they were.
        auto created = std::unique_ptr<GClassNamespace>(new GClassNamespace(namespaceName_));
        created->next_ = namespaceListHead;
        namespaceListHead = created.release();
        ns = namespaceListHead;
    }
    namespaceNode_ = ns;
    nextInNamespace_ = ns->firstClass_;
    ns->firstClass_ = this;

    GClassInfoList* list = RegistrationList();
    if (list == nullptr) return;
    next_ = list->newest_;
    // Registering A and then B gives newest B, oldest A, B's `next_` A and A's `previous_` B.
    if (list->newest_ != nullptr) list->newest_->previous_ = this;
    list->newest_ = this;
    if (list->oldest_ == nullptr) list->oldest_ = this;
}

void GClassInfo::unregisterClass() noexcept {
    if (!isRegistered()) return;
    if (GClassInfoList* list = RegistrationList()) {
        if (previous_ != nullptr) previous_->next_ = next_;
        if (next_ != nullptr) next_->previous_ = previous_;
        if (list->newest_ == this) list->newest_ = next_;
        if (list->oldest_ == this) list->oldest_ = previous_;
    }
    previous_ = nullptr;
    next_ = nullptr;

    GClassNamespace* ns = namespaceNode_;
    // Walking the address of each link lets the first descriptor be unlinked like any other.
    for (GClassInfo** link = &ns->firstClass_; *link != nullptr;
         link = &(*link)->nextInNamespace_) {
        if (*link == this) {
            *link = nextInNamespace_;
            break;
        }
    }
    nextInNamespace_ = nullptr;
    // From here `isRegistered` is false, so a repeated call returns early and the descriptor can
    // be registered again.
    namespaceNode_ = nullptr;
    if (ns->firstClass_ != nullptr) return;

    for (GClassNamespace** link = &namespaceListHead; *link != nullptr; link = &(*link)->next_) {
        if (*link == ns) {
            *link = ns->next_;
            break;
        }
    }
    // Freed only after leaving the list; views of its name end here.
    std::unique_ptr<GClassNamespace> freed(ns);
}

}  // namespace orv
