// Proves that the class registry is empty once static destruction is over: every registration
// has left its namespace and every namespace record has been freed.

#include <unistd.h>

#include <cstdio>

#include "orv/core/atom.h"
#include "orv/core/class_info.h"
#include "tests/support/test_atoms.h"

namespace {

// On glibc a destructor function runs from the loader's exit handler, which was installed
// before any static object was constructed and therefore runs after all their destructors.
__attribute__((destructor)) void checkRegistryIsEmpty() {
    const orv::GClassNamespace* left = orv::GClassNamespace::first();
    if (left == nullptr) return;
    std::fprintf(stderr, "class registry not empty at exit: namespace \"%s\" is still listed\n",
                 left->name().c_str());
    _exit(1);
}

}  // namespace

int main() {
    // Using the registry here links the framework's and the test fixtures' registrations in.
    const orv::GClassNamespace* orvNamespace = orv::GClassNamespace::find("ORV");
    const orv::GClassNamespace* testNamespace = orv::GClassNamespace::find("TEST");
    if (orvNamespace == nullptr || testNamespace == nullptr) {
        std::fprintf(stderr, "namespaces \"ORV\" and \"TEST\" must be registered\n");
        return 1;
    }
    if (!orv::testing::TestAtom::classDescriptor.isRegistered() ||
        !orv::GAtom::classDescriptor.isRegistered()) {
        std::fprintf(stderr, "GAtom and TestAtom must be registered\n");
        return 1;
    }
    return 0;
}
