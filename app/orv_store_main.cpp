#include "orv/tool/store_tool.h"

// orv-store for the compiler's stores: the label-format classes are linked whole, so they are
// registered before the commands read a store.
int main(int argc, char** argv) {
    return orv::storetool::runStoreTool(argc, argv);
}
