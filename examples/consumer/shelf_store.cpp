// shelf-store: the orv-store commands for the shelf's own stores. Linking the shelf classes
// registers them, so verify reads a store through them and convert writes it either way.
#include <orv/tool/store_tool.h>

#include "shelf.h"

int main(int argc, char** argv) {
    orv::storetool::StoreToolOptions options;
    options.program = "shelf-store";
    return orv::storetool::runStoreTool(argc, argv, options);
}
