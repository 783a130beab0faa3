#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace orv::testing {

/// A store of `records` records written straight through the text or binary token formatter,
/// with fields of every kind the formatters write: every scalar and array width, strings of
/// any bytes, reals of any image, references and containers with random modes, class chains
/// that spell or leave out a repeated namespace. No class stands behind it: it is what a store
/// of unknown classes looks like to a tool. Text line ends are carriage return and line feed
/// when `crlf`, else bare line feeds.
std::string randomTokenStore(std::mt19937& random, bool binary, int records, bool crlf = true);

}  // namespace orv::testing
