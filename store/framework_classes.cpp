// The registry's public lookups, beside a table of every class of the framework.
//
// Each class registers from a static object in its own file, and a plain static link keeps only
// the files a program names something from. A program that looks a class up names these
// lookups, so it links this file; the table's references then link every framework class's
// file, and with it its registration, with no whole-archive flags. Classes of an application
// register as they always have.

#include "containers/avl_tree.h"
#include "containers/avl_tree_node.h"
#include "containers/hash_table.h"
#include "containers/hash_table_node.h"
#include "containers/list_node.h"
#include "containers/multiset_node.h"
#include "containers/ptr_list.h"
#include "containers/ptr_map.h"
#include "containers/ptr_map_node.h"
#include "containers/ptr_multiset.h"
#include "containers/ptr_set.h"
#include "containers/set_node.h"
#include "core/atom.h"
#include "core/class_info.h"
#include "core/detail/class_registry.h"
#include "core/molecule.h"
#include "store/format_data.h"
#include "store/stream_format.h"
#include "store/type_sequence.h"
#include "sync/ptr_dispatcher.h"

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

}  // namespace orv
