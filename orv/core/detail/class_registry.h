#pragma once

#include <string_view>

namespace orv {

class GClassNamespace;

namespace detail {

/// Head of the process-wide list of namespaces, newest first, as registration keeps it. The
/// public lookups (`GClassNamespace::first`, `find`) sit on top of these two.
GClassNamespace* registeredNamespaces() noexcept;
/// The registered namespace whose name equals `name` without regard to ASCII case, or null.
GClassNamespace* findRegisteredNamespace(std::string_view name) noexcept;

}  // namespace detail
}  // namespace orv
