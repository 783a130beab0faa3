// The registry's public lookups, beside a table of every class of the framework.
//
// Each class registers from a static object in its own file, and a plain static link keeps only
// the files a program names something from. A program that looks a class up names these
// lookups, so it links this file; the table's references then link every framework class's
// file, and with it its registration, with no whole-archive flags. Classes of an application
// register as they always have.

#include "orv/containers/keyed/hash_table.h"
#include "orv/containers/keyed/hash_table_node.h"
#include "orv/containers/keyed/ptr_map.h"
#include "orv/containers/keyed/ptr_map_node.h"
#include "orv/containers/list/list_node.h"
#include "orv/containers/list/ptr_list.h"
#include "orv/containers/tree/avl_tree.h"
#include "orv/containers/tree/avl_tree_node.h"
#include "orv/containers/tree/multiset_node.h"
#include "orv/containers/tree/ptr_multiset.h"
#include "orv/containers/tree/ptr_set.h"
#include "orv/containers/tree/set_node.h"
#include "orv/core/atom.h"
#include "orv/core/class_info.h"
#include "orv/core/detail/class_registry.h"
#include "orv/core/ptr_dispatcher.h"
#include "orv/database/molecule.h"
#include "orv/store/format_data.h"
#include "orv/store/stream_format.h"
#include "orv/store/type_sequence.h"

namespace orv {
namespace detail {

// External, so that the compiler keeps it and the linker follows its references.
extern const GClassInfo* const kFrameworkClasses[];
const GClassInfo* const kFrameworkClasses[] = {
    &GAtom::classDescriptor,          &GMolecule::classDescriptor,
    &GAvlTreeNode::classDescriptor,   &GAvlTree::classDescriptor,
    &GSetNode::classDescriptor,       &GPtrSet::classDescriptor,
    &GHashTableNode::classDescriptor, &GHashTable::classDescriptor,
    &GMultisetNode::classDescriptor,  &GPtrMultiset::classDescriptor,
    &GPtrDispatcher::classDescriptor, &GDynPtrDispatcher::classDescriptor,
    &GTypeSequence::classDescriptor,  &GStreamFormat::classDescriptor,
    &GFormatData::classDescriptor,    &GListNode::classDescriptor,
    &GPtrList::classDescriptor,       &GPtrMapNode::classDescriptor,
    &GPtrMap::classDescriptor,
};

}  // namespace detail

GClassNamespace* GClassNamespace::first() noexcept {
    return detail::registeredNamespaces();
}

GClassNamespace* GClassNamespace::find(std::string_view name) noexcept {
    return detail::findRegisteredNamespace(name);
}

const GClassInfo* GClassNamespace::findClass(std::string_view nameSpace,
                                             std::string_view tag) noexcept {
    const GClassNamespace* space = find(nameSpace);
    if (space == nullptr) return nullptr;
    for (const GClassInfo* info = space->firstClass(); info != nullptr;
         info = info->nextInNamespace())
        if (info->tag() == tag) return info;
    return nullptr;
}

}  // namespace orv
