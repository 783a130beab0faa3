#pragma once

#include <iosfwd>
#include <string>

namespace orv {

/// Compiles the label formats of the text file `inputPath` into the store file `outputPath`, as
/// the autolabel program does, and gives the program's exit code.
///
/// Every line with at least two words becomes one label format, in line order. The old output
/// is deleted; when at least one label format was read the new store is written to a temporary
/// file beside it and renamed into place only once it is complete on disk, so the output is
/// always either a whole store or absent. A missing input is no error: nothing is written and
/// the code is 0. Any other failure writes one line "autolabel: FILE: REASON" to `diagnostics`
/// and gives 1; a read error keeps (and stores) the label formats read before it.
int CompileAutoLabel(const std::string& inputPath, const std::string& outputPath,
                     std::ostream& diagnostics);

}  // namespace orv
