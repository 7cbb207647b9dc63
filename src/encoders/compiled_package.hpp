#pragma once
// What a transformer package holds, read before LibTorch's loader sees it: the loader compiles the C++
// sources of a package that lacks its compiled library, which would run a compiler at load time. Plain
// bytes and names, no tensors.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::detail {

// The entry names of the zip archive held in `size` bytes at `data`, in central-directory order; throws
// std::runtime_error "package is not a readable zip archive" for anything else.
std::vector<std::string> zip_entry_names(const unsigned char* data, std::size_t size);

// True when the names hold a compiled library of `model`: "<archive>/data/aotinductor/<model>/<file>.so",
// where every name lies in the one folder <archive> (or, for an unpacked package directory, also without it).
bool holds_compiled_library(const std::vector<std::string>& names, std::string_view model, bool directory);

// Throws std::runtime_error naming what is wrong unless the package (a zip file of `size` bytes at `data`)
// holds a compiled library of `model`.
void require_compiled_library(const unsigned char* data, std::size_t size, std::string_view model);
// The same for a package path: a regular file (mapped to be read) or an unpacked package directory.
void require_compiled_library(const std::filesystem::path& package, std::string_view model);

}  // namespace quorvel::detail
