// Proves that every persistent class of the framework (and, unless built as the plain-link
// check, of the compiler's library) registers before main in a program that names none of them:
// the lookup goes by namespace and tag only. The plain-link check links the framework's static
// library with no whole-archive flags, as a plain `-lorv` does.

#include <cstdio>
#include <string_view>

#include "orv/core/class_info.h"

namespace {

struct Expected {
    std::string_view nameSpace;
    std::string_view tag;
    std::string_view className;
};

constexpr Expected kClasses[] = {
    {"ORV", "Bs", "GAtom"},
    {"ORV", "molecule", "GMolecule"},
    {"ORV", "AvlNode", "GAvlTreeNode"},
    {"ORV", "Avl", "GAvlTree"},
    {"ORV", "SNode", "GSetNode"},
    {"ORV", "Set", "GPtrSet"},
    {"ORV", "HNode", "GHashTableNode"},
    {"ORV", "Hash", "GHashTable"},
    {"ORV", "MsNode", "GMultisetNode"},
    {"ORV", "Mset", "GPtrMultiset"},
    {"ORV", "PDsp", "GPtrDispatcher"},
    {"ORV", "DPDsp", "GDynPtrDispatcher"},
    {"ORV", "GTypeSeq", "GTypeSequence"},
    {"ORV", "GStrFormat", "GStreamFormat"},
    {"ORV", "GFormData", "GFormatData"},
    {"ORV", "GListNode", "GListNode"},
    {"ORV", "List", "GPtrList"},
    {"ORV", "MNode", "GPtrMapNode"},
    {"ORV", "Map", "GPtrMap"},
#ifndef ORV_FRAMEWORK_CLASSES_ONLY
    {"TN", "ALF", "TNAutoLabelFormat"},
#endif
};

const orv::GClassInfo* findByTag(std::string_view nameSpace, std::string_view tag) {
    const orv::GClassNamespace* found = orv::GClassNamespace::find(nameSpace);
    if (found == nullptr) return nullptr;
    for (const orv::GClassInfo* info = found->firstClass(); info != nullptr;
         info = info->nextInNamespace()) {
        if (info->tag() == tag) return info;
    }
    return nullptr;
}

}  // namespace

int main() {
    int missing = 0;
    for (const Expected& expected : kClasses) {
        const orv::GClassInfo* info = findByTag(expected.nameSpace, expected.tag);
        if (info != nullptr && info->className() == expected.className) continue;
        std::fprintf(stderr, "class \"%.*s\" (tag \"%.*s\") is not registered in \"%.*s\"\n",
                     static_cast<int>(expected.className.size()), expected.className.data(),
                     static_cast<int>(expected.tag.size()), expected.tag.data(),
                     static_cast<int>(expected.nameSpace.size()), expected.nameSpace.data());
        ++missing;
    }
    return missing == 0 ? 0 : 1;
}
